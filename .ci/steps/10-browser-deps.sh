#!/usr/bin/env bash
# Installs the browser test's node packages (playwright-core) from the committed
# lock file; the browser itself is Debian's chromium, installed by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/../../tests/browser"
export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false
npm ci --no-progress
command -v chromium >/dev/null || echo "warning: chromium is not on PATH; the browser test will fail" >&2
