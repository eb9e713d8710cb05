import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import { everywhere, screens } from './lint-rules.js';

export default tseslint.config(
  { ignores: ['dist/', 'out/', 'node_modules/', 'toolchain/'] },
  ...tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: {
        project: ['./tsconfig.json', './tsconfig.node.json'],
        tsconfigRootDir: import.meta.dirname,
      },
    },
  },
  {
    files: ['**/*.js'],
    ...tseslint.configs.disableTypeChecked,
  },
  reactHooks.configs.flat['recommended-latest'],
  everywhere,
  screens,
);
