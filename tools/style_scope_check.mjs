// The page's style rooms: a screen's sheet (src/screens/<x>/*.css) holds its rules inside one block
// `:where(.scope-<x>) { … }`, so that they reach only what that screen draws inside its <Scope name="<x>">, and may
// name its animations `<x>-…` beside it; anything else at the top of the sheet is a global rule that could change
// another screen. What every screen shares lives in src/styles/, the shell's own rules in src/shell/, a widget's
// in src/widgets/. Run from web/: `node ../tools/style_scope_check.mjs` checks the tree; `--probes` checks the
// checker on small sheets.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

// The statements at the top of a sheet, as their text before `{` or `;`, comments and strings aside.
export function topLevel(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, ' ');
  const out = [];
  let depth = 0;
  let prelude = '';
  let quote = null;
  for (const ch of text) {
    if (quote) {
      if (ch === quote) quote = null;
      if (depth === 0) prelude += ch;
      continue;
    }
    if (ch === '"' || ch === "'") {
      quote = ch;
      if (depth === 0) prelude += ch;
    } else if (ch === '{') {
      if (depth === 0) out.push(prelude.trim().replace(/\s+/g, ' '));
      depth += 1;
      prelude = '';
    } else if (ch === '}') {
      depth -= 1;
    } else if (ch === ';' && depth === 0) {
      if (prelude.trim()) out.push(prelude.trim().replace(/\s+/g, ' '));
      prelude = '';
    } else if (depth === 0) {
      prelude += ch;
    }
  }
  return out;
}

// The faults of one screen's sheet: each top-level statement that is neither its scope block nor its own animation.
export function sheetFaults(screen, css) {
  const scope = `:where(.scope-${screen})`;
  return topLevel(css)
    .filter((p) => p !== scope && !p.startsWith(`@keyframes ${screen}-`))
    .map((p) => `a global rule outside ${scope}: "${p}"`);
}

function cssFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? cssFiles(join(dir, e.name)) : e.name.endsWith('.css') ? [join(dir, e.name)] : [],
  );
}

// Every sheet of the tree: a screen's is checked against its folder; a sheet anywhere else than the shared, shell or
// widget rooms is refused.
export function treeFaults(src) {
  const faults = [];
  for (const file of cssFiles(src)) {
    const parts = relative(src, file).split(sep);
    if (parts[0] === 'screens' && parts.length === 3) {
      for (const f of sheetFaults(parts[1], readFileSync(file, 'utf8'))) faults.push(`${relative(src, file)}: ${f}`);
    } else if (!(parts.length === 2 && ['styles', 'shell', 'widgets'].includes(parts[0]))) {
      faults.push(`${relative(src, file)}: a sheet outside a screen's folder, src/styles, src/shell or src/widgets`);
    }
  }
  return faults;
}

const probes = [
  // screen, sheet, faults expected
  ['send', ':where(.scope-send) {\n  .swatch { width: 24px; }\n  @media (max-width: 900px) { .a { b: c } }\n}\n', 0],
  ['send', '/* a { } */\n@keyframes send-slide { from { left: 0 } }\n:where(.scope-send) { .a { content: "}"; } }\n', 0],
  ['send', '.swatch { width: 24px; }\n', 1],
  ['send', ':where(.scope-send) { .a { } }\n.b, .c { }\n', 1],
  ['send', ':where(.scope-recipients) { .a { } }\n', 1],
  ['send', '.scope-send .a { }\n', 1],
  ['send', '@media (max-width: 900px) { .a { b: c } }\n', 1],
  ['send', '@keyframes spin { from { left: 0 } }\n', 1],
  ['send', ':root { --x: 1px; }\n', 1],
];

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  let faults;
  if (process.argv.includes('--probes')) {
    faults = probes
      .map(([screen, css, expected]) => [screen, css, expected, sheetFaults(screen, css).length])
      .filter(([, , expected, got]) => expected !== got)
      .map(([screen, css, expected, got]) => `${screen}: ${JSON.stringify(css)} gives ${got} faults, expected ${expected}`);
  } else {
    faults = treeFaults(join(process.cwd(), 'src'));
  }
  for (const f of faults) console.error(f);
  process.exit(faults.length ? 1 : 0);
}
