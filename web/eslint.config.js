// Lint settings: TypeScript's recommended rules, React's hooks rules, and the direction of
// imports (shared components, hooks and lib, then features, then the app that joins them).
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig, globalIgnores } from "eslint/config";
import tseslint from "typescript-eslint";

const restrict = (patterns) => ({ "no-restricted-imports": ["error", { patterns }] });

export default defineConfig(
  globalIgnores(["dist/"]),
  {
    files: ["**/*.{js,mjs,ts,tsx}"],
    extends: [tseslint.configs.recommended, reactHooks.configs.flat.recommended],
  },
  {
    // Scripts that others put into pages (the live preview's, the desktop bridge's) run as
    // classic scripts, beside whatever the page itself runs.
    files: ["injected/**/*.js"],
    languageOptions: { sourceType: "script" },
  },
  {
    files: ["src/components/**", "src/hooks/**", "src/lib/**"],
    ignores: ["**/*.test.*"],
    rules: restrict([{ regex: "/(features|app)/", message: "Shared code serves the features; it imports none." }]),
  },
  {
    // Tests drive a feature through the whole screen, as the user reaches it.
    files: ["src/features/**"],
    ignores: ["**/*.test.*"],
    rules: restrict([
      { regex: "^\\.\\./(?!\\.\\./)", message: "A feature imports no other feature; the app joins them." },
      { regex: "/app/", message: "A feature does not import the app." },
    ]),
  },
);
