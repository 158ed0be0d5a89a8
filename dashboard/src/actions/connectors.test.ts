import { describe, expect, it } from 'vitest';
import { newFolderConnector, patternLines } from './connectors';

describe('folder connector helpers', () => {
  it('keeps pattern lines trimmed and drops empty ones', () => {
    expect(patternLines('  *.md \n\n*.txt\n   \n')).toEqual(['*.md', '*.txt']);
    expect(patternLines('')).toEqual([]);
  });

  it('makes a new connector with a five-character base-36 id and the hidden-files pattern', () => {
    let n = 0;
    const values = [0, 0.5, 0.999, 0.1, 0.28];
    const c = newFolderConnector(() => values[n++]);
    expect(c).toEqual({
      id: 'folder-0iz3a',
      label: 'New folder',
      path: '',
      enabled: true,
      recursive: false,
      include_patterns: [],
      exclude_patterns: ['.*'],
    });
    expect(newFolderConnector().id).toMatch(/^folder-[0-9a-z]{5}$/);
  });
});
