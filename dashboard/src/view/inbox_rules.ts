// The inbox filter file as the rules page edits it: a list of projects with their routing terms.
// A line reader takes the layout this page and the watcher write; anything it cannot carry through
// exactly sends the file to the plain-text editor instead, so a save never loses a rule.

export interface ProjectRule {
  target: string;
  terms: string[];
}

// A rule the project list cannot show as terms, kept as written: front matter rules, wildcard
// filename rules and rules without a target.
export interface SpecialRule {
  match: string;
  field?: string;
  target?: string;
  pattern?: string;
}

export interface RuleSet {
  projects: ProjectRule[];
  special: SpecialRule[];
  paths: [string, string][];
}

export type ReadResult = { ok: true; rules: RuleSet } | { ok: false; error: string };

class ReadError extends Error {}

// A scalar as written: double quotes are read as a JSON string, single quotes are dropped, a plain
// value loses a trailing comment. Forms the writer never produces are refused.
export function unquote(raw: string): string {
  const v = raw.trim();
  if (v.startsWith('"')) {
    const end = closingQuote(v);
    if (end < 0) throw new ReadError(`Unclosed quote: ${v}`);
    const rest = v.slice(end + 1).trim();
    if (rest && !rest.startsWith('#')) throw new ReadError(`Text after a quoted value: ${v}`);
    const quoted = v.slice(0, end + 1);
    try {
      return JSON.parse(quoted) as string;
    } catch {
      return quoted.slice(1, -1);
    }
  }
  if (v.startsWith("'")) {
    const end = v.indexOf("'", 1);
    if (end < 0 || v.indexOf("''", 1) >= 0) throw new ReadError(`Unsupported quoting: ${v}`);
    const rest = v.slice(end + 1).trim();
    if (rest && !rest.startsWith('#')) throw new ReadError(`Text after a quoted value: ${v}`);
    return v.slice(1, end);
  }
  const plain = v.replace(/\s+#.*$/, '');
  if (/^[[{|>&*!%@`]/.test(plain)) throw new ReadError(`Unsupported value: ${v}`);
  return plain;
}

function closingQuote(v: string): number {
  for (let i = 1; i < v.length; i++) {
    if (v[i] === '\\') i++;
    else if (v[i] === '"') return i;
  }
  return -1;
}

// "key: value" (value possibly empty), with the key unquoted; null when the line is not one.
function keyValue(text: string): [string, string] | null {
  let key: string;
  let rest: string;
  if (text.startsWith('"') || text.startsWith("'")) {
    const end = text.startsWith('"') ? closingQuote(text) : text.indexOf("'", 1);
    if (end < 0 || text[end + 1] !== ':') return null;
    key = unquote(text.slice(0, end + 1));
    rest = text.slice(end + 2);
    if (rest && !/^\s/.test(rest)) return null;
  } else {
    const m = /^([^\s:#][^:#]*?):(?:\s+(.*)|)$/.exec(text);
    if (!m) return null;
    key = m[1];
    rest = m[2] ?? '';
  }
  return [key, rest.trim()];
}

type RawRule = { entries: Map<string, string | string[]>; listKey: string | null };

const PROJECT_KINDS = new Set(['', 'content', 'patterns']);
const RULE_KEYS = new Set(['match', 'target', 'patterns', 'contains_any', 'pattern', 'field']);

function toRules(raw: RawRule[], paths: [string, string][]): RuleSet {
  const projects: ProjectRule[] = [];
  const special: SpecialRule[] = [];
  for (const { entries } of raw) {
    for (const key of entries.keys()) if (!RULE_KEYS.has(key)) throw new ReadError(`Unknown rule key: ${key}`);
    const get = (k: string) => entries.get(k);
    const textOf = (k: string): string | undefined => {
      const v = get(k);
      if (Array.isArray(v)) throw new ReadError(`'${k}' holds a list`);
      return v;
    };
    const listOf = (k: string): string[] | undefined => {
      const v = get(k);
      if (v === undefined) return undefined;
      if (!Array.isArray(v)) throw new ReadError(`'${k}' is not a list`);
      return v;
    };
    const match = textOf('match') ?? '';
    const target = textOf('target') ?? '';
    const lists = ['patterns', 'contains_any'].filter((k) => entries.has(k));
    const inferredFilename = !match && !entries.has('patterns') && entries.has('pattern');
    if (target && PROJECT_KINDS.has(match) && !inferredFilename && lists.length === 1 && !entries.has('pattern') && !entries.has('field')) {
      if (match === '' && lists[0] !== 'patterns') throw new ReadError('A list without a kind');
      const terms = listOf(lists[0])!.map((t) => t.trim()).filter(Boolean);
      const existing = projects.find((p) => p.target === target);
      if (existing) {
        for (const t of terms) if (!existing.terms.includes(t)) existing.terms.push(t);
      } else {
        projects.push({ target, terms: [...new Set(terms)] });
      }
      continue;
    }
    if (lists.length) throw new ReadError(`A rule of kind '${match || 'none'}' with a keyword list`);
    const kind = match || (inferredFilename ? 'filename' : '');
    if (!kind) throw new ReadError('A rule without a kind');
    const rule: SpecialRule = { match: kind };
    for (const k of ['field', 'target', 'pattern'] as const) {
      const v = textOf(k);
      if (v !== undefined) rule[k] = v;
    }
    special.push(rule);
  }
  return { projects, special, paths };
}

// Reads the layout of the normal form and of the watcher's template.
export function readFilters(text: string): ReadResult {
  try {
    return { ok: true, rules: readLines(text) };
  } catch (e) {
    return { ok: false, error: e instanceof ReadError ? e.message : 'Could not parse inbox filters' };
  }
}

function readLines(text: string): RuleSet {
  let section: 'filters' | 'project_paths' | null = null;
  const seen = new Set<string>();
  const rules: RawRule[] = [];
  const paths: [string, string][] = [];
  for (const original of text.split('\n')) {
    const line = original.replace(/\t/g, '  ').replace(/\r$/, '');
    const trimmed = line.trim();
    if (!trimmed || trimmed.startsWith('#')) continue;
    if (!line.startsWith(' ')) {
      const top = trimmed.replace(/\s+#.*$/, '');
      const name = top === 'filters:' || top === 'filters: []' ? 'filters' : top === 'project_paths:' ? 'project_paths' : null;
      if (!name) throw new ReadError(`Unknown line: ${trimmed}`);
      if (seen.has(name)) throw new ReadError(`'${name}' twice`);
      seen.add(name);
      section = name;
      continue;
    }
    if (section === 'project_paths') {
      const kv = /^ {2,}\S/.test(line) ? keyValue(trimmed) : null;
      if (!kv || !kv[1]) throw new ReadError(`Unknown path line: ${trimmed}`);
      paths.push([kv[0], unquote(kv[1])]);
      continue;
    }
    if (section !== 'filters') throw new ReadError(`Unknown line: ${trimmed}`);
    let m: RegExpExecArray | null;
    if ((m = /^ {2}- +(\S.*)$/.exec(line))) {
      rules.push({ entries: new Map(), listKey: null });
      addKey(rules[rules.length - 1], m[1]);
    } else if ((m = /^ {4}(\S.*)$/.exec(line)) && rules.length) {
      addKey(rules[rules.length - 1], m[1]);
    } else if ((m = /^ {6}- +(\S.*)$/.exec(line)) && rules.length && rules[rules.length - 1].listKey) {
      const rule = rules[rules.length - 1];
      (rule.entries.get(rule.listKey!) as string[]).push(unquote(m[1]));
    } else {
      throw new ReadError(`Unexpected line: ${trimmed}`);
    }
  }
  return toRules(rules, paths);
}

function addKey(rule: RawRule, text: string) {
  if (/^[[{]/.test(text)) throw new ReadError('A rule written in flow style');
  const kv = keyValue(text);
  if (!kv) throw new ReadError(`Not a key: ${text}`);
  const [key, value] = kv;
  if (rule.entries.has(key)) throw new ReadError(`'${key}' twice in one rule`);
  const bare = value.replace(/^#.*$/, '');
  if (!bare) {
    rule.entries.set(key, []);
    rule.listKey = key;
  } else {
    rule.entries.set(key, unquote(value));
    rule.listKey = null;
  }
}

// Plain when YAML reads it back as the same text; else double quotes with JSON escapes.
export function quote(value: string): string {
  const needs =
    value === '' ||
    value.includes('\n') ||
    /[:#{}[\],&*?|>!%@`'"]/.test(value) ||
    value.startsWith('-') ||
    /^\s|\s$/.test(value) ||
    // Words YAML would read as something other than text.
    /^(null|~|true|false|yes|no|on|off)$/i.test(value);
  return needs ? JSON.stringify(value) : value;
}

export const HEADER = [
  '# Inbox routing filters for /check command',
  '# Checked in order, first match wins',
  '# Patterns match against both filename and content (case-insensitive)',
  '# Deterministic matches are auto-moved without confirmation',
  '',
];

export function writeFilters(rules: RuleSet): string {
  const body: string[] = [];
  for (const p of rules.projects) {
    if (!p.terms.length) continue;
    body.push(`  - target: ${quote(p.target)}`, '    patterns:');
    for (const t of p.terms) body.push(`      - ${quote(t)}`);
    body.push('');
  }
  for (const s of rules.special) {
    if (!s.match) continue;
    body.push(`  - match: ${quote(s.match)}`);
    if (s.field !== undefined) body.push(`    field: ${quote(s.field)}`);
    if (s.target !== undefined) body.push(`    target: ${quote(s.target)}`);
    if (s.pattern !== undefined) body.push(`    pattern: ${quote(s.pattern)}`);
    body.push('');
  }
  // An empty list is written as one, so that the file still reads as a list of rules.
  const lines = [...HEADER, body.length ? 'filters:' : 'filters: []', ...body];
  if (!body.length) lines.push('');
  if (rules.paths.length) {
    lines.push('# Project path mappings (project_name \u2192 filesystem path)', 'project_paths:');
    for (const [k, v] of rules.paths) lines.push(`  ${quote(k)}: ${quote(v)}`);
    lines.push('');
  }
  return lines.join('\n');
}

export interface Suggestion {
  reason?: string;
  pattern?: string;
  target?: string;
  yaml?: string;
}

// The target a suggestion names: its field, else the word after "target:" in its YAML.
export function suggestionTarget(s: Suggestion): string {
  if (typeof s.target === 'string' && s.target) return s.target;
  const m = /target:\s*["']?([^"'\n]+?)["']?\s*$/m.exec(s.yaml ?? '');
  return m ? m[1].trim() : '';
}

export function suggestionPattern(s: Suggestion): string {
  if (typeof s.pattern === 'string' && s.pattern) return s.pattern;
  const m = /pattern:\s*(?:"([^"]*)"|'([^']*)'|(\S+))/.exec(s.yaml ?? '');
  return m ? (m[1] ?? m[2] ?? m[3] ?? '') : '';
}

// Terms are matched as plain text, so the wildcard that ends a suggested prefix pattern is
// dropped: "acme-*" routes by "acme-".
export function termFromPattern(pattern: string): string {
  return pattern.replace(/[*?]+$/, '').trim();
}
