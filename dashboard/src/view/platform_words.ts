// Words that name the user's machine and its file manager, as the machine itself names them.
const onMac = typeof navigator !== 'undefined' && /Mac/.test(navigator.userAgent) && !/Linux/.test(navigator.userAgent);

export const platformWords = onMac
  ? { fileManager: 'Finder', thisComputer: 'this Mac', tags: 'macOS Finder tags', tag: 'macOS tag' }
  : { fileManager: 'Files', thisComputer: 'this computer', tags: 'folder tags', tag: 'Folder tag' };
