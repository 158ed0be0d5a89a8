import { describe, expect, it } from 'vitest';
import { linesOf } from '../actions/notion_gmail';
import { gmailThreadUrl } from './notion_gmail';

describe('notion and gmail pages', () => {
  it('reads one entry a line, trimmed, without empty lines', () => {
    expect(linesOf('  abc \n\n https://www.notion.so/x-1\n  ')).toEqual(['abc', 'https://www.notion.so/x-1']);
    expect(linesOf('')).toEqual([]);
  });
  it('opens a thread by its id, escaped', () => {
    expect(gmailThreadUrl('18c0f')).toBe('https://mail.google.com/mail/u/0/#all/18c0f');
    expect(gmailThreadUrl('a/b')).toBe('https://mail.google.com/mail/u/0/#all/a%2Fb');
  });
});
