import { describe, expect, it } from 'vitest';
import { resolveMode } from './colour_mode';
import { isWebUrl } from './shell';

describe('web addresses', () => {
  it.each([
    ['https://ex.test/a', true],
    ['http://localhost:8765/', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['data:text/html,hi', false],
    ['not a url', false],
    [undefined, false],
  ])('web url %s', (url, ok) => expect(isWebUrl(url)).toBe(ok));
});

describe('colour mode', () => {
  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['system', null, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('%s with system dark %s is %s', (mode, dark, resolved) => expect(resolveMode(mode, dark)).toBe(resolved));
});
