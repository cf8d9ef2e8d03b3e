#!/usr/bin/env bash
# Keeps a manual page in step with its program's --help: the same options, the same model
# names, and a page that groff formats without a warning.
# Usage: manual-check.sh BINARY MANUAL_PAGE
set -euo pipefail
binary=$1
page=$2
help=$("$binary" --help)

# "  -d,--device TEXT   ..." -> -d --device, one per line.
from_help=$(awk '/^Options:/{on=1; next} on && /^  -/{print $1}' <<<"$help" | tr ',' '\n' | sort -u)
# ".BR \-d ", " \-\-device ..." in the OPTIONS section -> -d --device.
from_page=$(awk '/^\.SH OPTIONS/{on=1; next} /^\.SH/{on=0} on && prev==".TP"{print} {prev=$0}' "$page" |
    sed 's/\\-/-/g' | grep -oE '(^|[ "])--?[A-Za-z][A-Za-z-]*' | tr -d ' "' | sort -u)

fail=0
if [ "$from_help" != "$from_page" ]; then
    echo "options differ (< --help, > manual page):"
    diff <(echo "$from_help") <(echo "$from_page") || true
    fail=1
fi
grep -q '^  device ' <<<"$help" && ! grep -q '^\.IR device ' "$page" && {
    echo "the manual page does not describe the positional device"
    fail=1
}

# A program without a model list in braces has none in its page either.
models_help=$({ grep -oE '\{[a-z0-9,]+\}' <<<"$help" || true; } | tr -d '{}' | tr ',' '\n')
models_page=$(sed -n '/-model/,/^\.TP/p' "$page" | { grep -oE 'one of [a-z0-9, ]+' || true; } | sed 's/one of //' |
    tr -d ' ' | tr ',' '\n')
if [ "$models_help" != "$models_page" ]; then
    echo "model names differ: --help has $(echo $models_help), the page $(echo $models_page)"
    fail=1
fi

warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "$warnings"
    fail=1
fi
exit $fail
