// Lints small probe files against web/eslint.config.js: each import that crosses a layer of the page must be
// refused by its zone, and each one that keeps to the layers must pass. Run from web/ (node ../tools/...).
import { createRequire } from 'node:module';

// eslint is the page's own package, found from web/ rather than from this folder.
const { ESLint } = createRequire(`${process.cwd()}/`)('eslint');

const cases = [
  // file, import, refused
  ['src/foundation/x.ts', '../widgets/Spinner', true],
  ['src/foundation/x.ts', '../shell/registry', true],
  ['src/widgets/x.ts', '../shell/registry', true],
  ['src/widgets/x.ts', '../screens/import', true],
  ['src/widgets/x.ts', '../foundation/i18n', false],
  ['src/widgets/x.ts', './rowScope', false],
  ['src/foundation/x.ts', '../app/contributions', true],
  ['src/widgets/x.ts', '../app/contributions', true],
  ['src/shell/x.ts', '../screens/recipients', true],
  ['src/shell/MainShell.tsx', '../screens/home/HomeScreen', true],
  ['src/shell/AppShell.tsx', '../screens/import', true],
  ['src/shell/x.ts', '../app/contributions', true],
  ['src/shell/x.ts', '../widgets/Spinner', false],
  ['src/shell/x.ts', './context', false],
  ['src/shell/x.test.tsx', '../App', false],
  ['src/screens/recipients/x.ts', '../import/tiles', true],
  ['src/screens/recipients/x.ts', '../../screens/home/recentState', true],
  ['src/screens/recipients/x.ts', '../blocklists', true],
  ['src/screens/blocklists/x.ts', '../recipients/selection', true],
  ['src/screens/recipients/x.ts', '../../app/contributions', true],
  ['src/screens/recipients/x.ts', './parts', false],
  ['src/screens/recipients/x.ts', '../../shell/context', false],
  ['src/app/contributions.ts', '../screens/blocklists', false],
  ['src/app/contributions.ts', '../shell/registry', false],
  ['src/screens/recipients/x.ts', '../../shell/registry', false],
  ['src/screens/recipients/x.ts', '../../widgets/PopupMenu', false],
];

const eslint = new ESLint({ cwd: process.cwd() });
let failures = 0;
for (const [file, target, refused] of cases) {
  for (const code of [`import '${target}';\n`, `export const m = import('${target}');\n`]) {
    const [result] = await eslint.lintText(code, { filePath: file });
    const zoned = new Set(['no-restricted-imports', 'no-restricted-syntax']);
    const hit = result.messages.some((m) => zoned.has(m.ruleId));
    if (hit !== refused) {
      failures += 1;
      console.error(`${file}: ${code.trim()} should be ${refused ? 'refused' : 'allowed'}`);
    }
  }
}
process.exit(failures ? 1 : 0);
