#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on port 3000 with
# the database at $DATABASE_PATH (default: pickleball.db in this folder).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh build -DBUILD_TESTING=OFF -DRALLYBOARD_BENCH=OFF
exec build/rallyboard "$@"
