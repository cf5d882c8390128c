// Page build and unit-test settings. The output is embedded into the desktop program, so it
// must stay one script module and one style sheet with nothing inlined into index.html. CMake
// names the output folder inside the build folder; a build by hand goes to dist/.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: process.env.TESSARY_WEB_OUT || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "injected/**/*.test.ts"],
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 10000,
  },
});
