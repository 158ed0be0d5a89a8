// Applied before the app renders so the first paint has the right colours. A classic script
// file (not inline) keeps it within a strict content security policy.
(function () {
  var mode = 'system';
  try {
    var stored = JSON.parse(localStorage.getItem('colorMode') || '"system"');
    if (stored === 'dark' || stored === 'light' || stored === 'system') mode = stored;
  } catch (e) {}
  if (mode === 'system') {
    mode = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }
  document.documentElement.classList.add(mode + '-mode');
})();
