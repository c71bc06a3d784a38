import fs from 'node:fs';
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

const HOST = '__TOLVIX_HOST__';
const hostMessage = 'Only foundation/bridge talks to the host: go through it.';
// Catches the bare global, window.x, window['x'], destructuring and Reflect.get alike.
const hostUse = [
  { selector: `Identifier[name='${HOST}']`, message: hostMessage },
  { selector: `Literal[value='${HOST}']`, message: hostMessage },
];

// The page's layers: foundation/ < widgets/ < shell/ < screens/ < app/, and no screen imports another; app/ only
// brings the screens to the shell, so nothing imports it. A zone names the folders a layer must not reach,
// whatever the path or alias used to reach them.
const folders = (names) => `(^|[\\x2F@~])(${names})(\\x2F|$)`;
const upward = folders('widgets|shell|screens|app');
const upwardMessage = 'foundation/ must not depend on widgets/, shell/, screens/ or app/.';
const upwardDynamic = { selector: `ImportExpression > Literal[value=/${upward}/]`, message: upwardMessage };

const zone = (files, pattern, message, ignores = []) => ({
  files,
  ignores,
  rules: {
    'no-restricted-imports': ['error', { patterns: [{ regex: pattern, message, caseSensitive: true }] }],
    'no-restricted-syntax': [
      'error',
      ...hostUse,
      { selector: `ImportExpression > Literal[value=/${pattern}/]`, message },
    ],
  },
});

// A screen reaches another only through the shell's registry: "../<other>" from inside screens/<x>/, or
// "screens/<other>/" by any longer path.
const screenZones = fs
  .readdirSync(new URL('./src/screens', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map(({ name }) =>
    zone(
      [`src/screens/${name}/**`],
      `(^\\.\\.\\x2F(?!${name}(\\x2F|$))[^.\\x2F][^\\x2F]*(\\x2F|$))|(screens\\x2F(?!${name}(\\x2F|$))[^\\x2F]+)|${folders('app')}`,
      `screens/${name}/ must not import another screen, nor app/.`,
    ),
  );

export default defineConfig(
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**/*.{js,mjs,ts,tsx}'],
    rules: { 'no-restricted-syntax': ['error', ...hostUse] },
  },
  {
    files: ['src/foundation/**'],
    rules: {
      'no-restricted-imports': ['error', { patterns: [{ regex: upward, message: upwardMessage, caseSensitive: true }] }],
      'no-restricted-syntax': ['error', ...hostUse, upwardDynamic],
    },
  },
  {
    files: ['src/foundation/bridge/**'],
    rules: { 'no-restricted-syntax': ['error', upwardDynamic] },
  },
  zone(['src/widgets/**'], folders('shell|screens|app'), 'widgets/ must not depend on shell/, screens/ or app/.'),
  zone(['src/shell/**'], folders('screens|app'), 'shell/ must not import a screen: register it in app/contributions.'),
  ...screenZones,
);
