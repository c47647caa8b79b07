#!/usr/bin/env bash
# Starts a local XMPP account server for trying the chat on one machine: prosody on loopback
# with its own test CA, in a folder of its own (default: ./chat-server), with a few accounts.
# Prints the lines to put into mirvale.ini. Stop it with: scripts/chat-server.sh stop [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

fixture=tests/fixtures/xmpp_server.sh
if [ "${1:-}" = "stop" ]; then
  "$fixture" stop "${2:-chat-server}"
  exit 0
fi
dir=${1:-chat-server}
"$fixture" stop "$dir" 2>/dev/null || true
output=$("$fixture" start "$dir" quorvan:quorvan-pw patient1:patient1-pw doctor1:doctor1-pw)
port=$(sed -n 's/^port=//p' <<<"$output")
ca=$(sed -n 's/^ca=//p' <<<"$output")
domain=$(sed -n 's/^domain=//p' <<<"$output")

cat <<TEXT
A local chat server runs on 127.0.0.1:$port (data in $dir).
Accounts: quorvan / quorvan-pw (service), patient1 / patient1-pw, doctor1 / doctor1-pw;
new accounts: prosodyctl --config $(realpath "$dir")/prosody.cfg.lua register NAME $domain PASSWORD

Put these lines into mirvale.ini in the program home:

[xmpp]
server=$domain
port=$port
caFile=$ca
TEXT
