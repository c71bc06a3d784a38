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

// foundation/ stands below the shell and the screens, whatever the path or alias used to reach them.
const upward = '(^|[\\x2F@~])(shell|screens)(\\x2F|$)';
const upwardMessage = 'foundation/ must not depend on shell/ or screens/.';
const upwardDynamic = { selector: `ImportExpression > Literal[value=/${upward}/]`, message: upwardMessage };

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
      'no-restricted-imports': ['error', { patterns: [{ regex: upward, message: upwardMessage }] }],
      'no-restricted-syntax': ['error', ...hostUse, upwardDynamic],
    },
  },
  {
    files: ['src/foundation/bridge/**'],
    rules: { 'no-restricted-syntax': ['error', upwardDynamic] },
  },
);
