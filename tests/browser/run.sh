#!/bin/sh
# Installs the locked npm packages when they are missing, then runs the
# browser tests with Node's own test runner.
set -eu
cd "$(dirname "$0")"
if [ ! -f node_modules/playwright-core/package.json ] || [ ! -f node_modules/chart.js/dist/chart.umd.js ] ||
   [ ! -f node_modules/@axe-core/playwright/package.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test --test-concurrency=1 pages.test.mjs layout.test.mjs trust.test.mjs corrections.test.mjs charts.test.mjs import.test.mjs a11y.test.mjs evening.test.mjs
