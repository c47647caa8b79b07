#!/usr/bin/env bash
# Builds the tests of the code that crosses threads (the chat, the recorder, the cards, the
# whole-record review and its overview, the helpers that hand calls to the UI thread) under ThreadSanitizer into
# build-tsan and runs them.
# Kept out of scripts/test.sh for its time: see the README.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${JOBS:-2}
export QT_QPA_PLATFORM=offscreen
# Qt, gloox and the other system libraries are not instrumented: what they allocate and free
# among themselves is not looked at (runOnUiThread tells the sanitizer of its own hand-over).
# Tests start servers and the recorder simulator with fork and exec from a program that already
# runs threads, which the child survives since it only execs. scripts/tsan.supp lists the
# reports known not to be races, each with its reason.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$PWD/scripts/tsan.supp"

targets=(
  ui_thread_test
  chat_domain_test xmpp_session_test recording_transfer_test chat_window_test transcript_view_test
  transfer_list_test account_rules_test smtp_test account_server_test secret_store_test account_dialogs_test
  recorder_link_test recorder_ui_test recorder_window_test
  recorder_card_test card_import_test device_intake_test
  review_test overview_report_test overview_launcher_test page_ahead_test
)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVALE_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target "${targets[@]}" recorder-sim mirvale_resources
cd build-tsan
# Only the tests of the programs built above: the others stand as "..._NOT_BUILT" here.
ctest --output-on-failure -j"$jobs" --timeout 900 -E '_NOT_BUILT$'
