import js from '@eslint/js';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    rules: {
      // Only the bridge knows the host.
      'no-restricted-globals': ['error', { name: '__TOLVIX_HOST__', message: 'Use foundation/bridge.' }],
      'no-restricted-properties': ['error', { object: 'window', property: '__TOLVIX_HOST__', message: 'Use foundation/bridge.' }],
    },
  },
  {
    files: ['src/foundation/bridge/**'],
    rules: { 'no-restricted-globals': 'off', 'no-restricted-properties': 'off' },
  },
  {
    // The foundation stands below the shell and the screens.
    files: ['src/foundation/**'],
    rules: {
      'no-restricted-imports': ['error', {
        patterns: [{ group: ['**/shell', '**/shell/**', '**/screens', '**/screens/**'], message: 'foundation/ must not import shell/ or screens/.' }],
      }],
    },
  },
);
