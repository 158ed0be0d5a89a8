import { describe, expect, it } from 'vitest';
import { quote, readFilters, suggestionPattern, suggestionTarget, termFromPattern, writeFilters } from './inbox_rules';

// The watcher's template for a missing file.
const TEMPLATE = `# Inbox routing filters for /check command
# Checked in order, first match wins
# Deterministic matches are auto-moved without confirmation

filters:
  # ===== Filename patterns (glob-style) =====

  - match: filename
    pattern: "example-project-*"
    target: example-project

  # ===== Content keywords (case-insensitive) =====

  - match: content
    contains_any:
      - "keyword1"
      - "keyword2"
    target: example-project

  # ===== Frontmatter tags =====

  - match: frontmatter
    field: project
    target: _from_field  # Uses the value of the field as target

# Project path mappings (project_name \u2192 filesystem path)
project_paths:
  example-project: /path/to/project
`;

function rules(text: string) {
  const r = readFilters(text);
  if (!r.ok) throw new Error(r.error);
  return r.rules;
}

describe('inbox rules reader and normal form', () => {
  it('reads the template: keyword rules as projects, wildcard and front matter rules kept as written', () => {
    const r = rules(TEMPLATE);
    expect(r.projects).toEqual([{ target: 'example-project', terms: ['keyword1', 'keyword2'] }]);
    expect(r.special).toEqual([
      { match: 'filename', pattern: 'example-project-*', target: 'example-project' },
      { match: 'frontmatter', field: 'project', target: '_from_field' },
    ]);
    expect(r.paths).toEqual([['example-project', '/path/to/project']]);
  });

  it('merges rules of one target, writes projects first and reads its own output back', () => {
    const text = `filters:
  - match: frontmatter
    field: project
    target: _from_field
  - target: acme
    patterns:
      - acme
      - "call: acme"
  - match: content
    contains_any:
      - acme
      - invoices
    target: acme
  - pattern: "*.pdf"
    target: papers
project_paths:
  acme: /p/acme
  "odd: name": "/p/with # hash"
`;
    const r = rules(text);
    expect(r.projects).toEqual([{ target: 'acme', terms: ['acme', 'call: acme', 'invoices'] }]);
    const written = writeFilters(r);
    expect(written).toBe(`# Inbox routing filters for /check command
# Checked in order, first match wins
# Patterns match against both filename and content (case-insensitive)
# Deterministic matches are auto-moved without confirmation

filters:
  - target: acme
    patterns:
      - acme
      - "call: acme"
      - invoices

  - match: frontmatter
    field: project
    target: _from_field

  - match: filename
    target: papers
    pattern: "*.pdf"

# Project path mappings (project_name \u2192 filesystem path)
project_paths:
  acme: /p/acme
  "odd: name": "/p/with # hash"
`);
    expect(rules(written)).toEqual(r);
  });

  it('sends every file it cannot carry through exactly to the text editor', () => {
    const cases = [
      'filters:\n  - target: a\n    patterns: [a, b]\n', // flow list
      'filters:\n  - {target: a, patterns: [a]}\n', // flow mapping
      'filters:\n  - target: a\n    contains: a\n', // a key the page does not keep
      'filters:\n  - target: a\n    patterns:\n    - a\n', // list at another indentation
      'filters:\n  - match: frontmatter\n    field: p\n    target: x\n    patterns:\n      - y\n', // extra key on a special rule
      'filters:\n  - target: a\n    patterns:\n      - a\n    contains_any:\n      - b\n', // two term lists
      'filters:\n  - patterns:\n      - a\n', // keywords without a target
      'settings:\n  x: 1\n', // unknown top-level key
      'project_paths: {a: /a}\n',
      'filters:\n  - target: a\n    patterns:\n      - |\n', // block scalar
      "filters:\n  - target: 'it''s'\n    patterns:\n      - a\n",
    ];
    for (const text of cases) expect(readFilters(text).ok, text).toBe(false);
  });

  it('quotes what YAML would read differently', () => {
    const table: [string, string][] = [
      ['acme', 'acme'],
      ['call acme', 'call acme'],
      ['a:b', '"a:b"'],
      ['#tag', '"#tag"'],
      ['-dash', '"-dash"'],
      [' padded', '" padded"'],
      ['', '""'],
      ['say "hi"', '"say \\"hi\\""'],
      ['line\nbreak', '"line\\nbreak"'],
      ['[*]', '"[*]"'],
      ['yes', '"yes"'],
      ['München', 'München'],
    ];
    for (const [value, written] of table) {
      expect(quote(value)).toBe(written);
      expect(rules(`filters:\n  - match: frontmatter\n    field: f\n    target: ${written}\n`).special[0].target).toBe(value);
    }
  });

  it('writes an empty rule list as a list', () => {
    const written = writeFilters({ projects: [{ target: 'a', terms: [] }], special: [], paths: [] });
    expect(written).toContain('\nfilters: []\n');
    expect(rules(written)).toEqual({ projects: [], special: [], paths: [] });
  });

  it('reads suggestions by their fields or their YAML', () => {
    const yaml = '  - match: filename\n    pattern: "acme-*"\n    target: acme';
    expect(suggestionTarget({ yaml })).toBe('acme');
    expect(suggestionPattern({ yaml })).toBe('acme-*');
    expect(suggestionTarget({ target: 'beta', yaml })).toBe('beta');
    expect(suggestionPattern({ pattern: 'x-*' })).toBe('x-*');
    expect(suggestionTarget({ reason: 'r' })).toBe('');
    expect(termFromPattern('acme-*')).toBe('acme-');
  });
});
