#!/usr/bin/env bash
# A private PostgreSQL server in a folder, for tests and benchmarks:
#   scripts/postgres.sh start DIR [PASSWORD_FILE]
#                                   initialises DIR/data (once), starts the server listening only on
#                                   a Unix socket in DIR/socket, and prints the connection text; with
#                                   PASSWORD_FILE the user tallyra has the password the file holds and
#                                   must give it (scram-sha-256) instead of being trusted
#   scripts/postgres.sh start-tls DIR PASSWORD_FILE PORT
#                                   the same, and also listening on 127.0.0.1:PORT for TLS alone
#                                   (a certificate authority and server certificate of its own in
#                                   DIR/tls), the password required there (scram-sha-256); prints
#                                   the TCP connection text, which verifies the server's certificate
#   scripts/postgres.sh restart DIR stops it and starts it again, as an administrator would
#   scripts/postgres.sh halt DIR    stops it and keeps the folder (start brings it back)
#   scripts/postgres.sh stop DIR    stops it and removes the folder
# The server runs as an unprivileged user: as the caller, or as "nobody" when the caller is root
# (the server refuses to run as root). Local connections are trusted: the socket folder is the
# only way in, and it is the server user's alone (mode 0700), so that no other local user reaches
# it; root, the one other who may, is the caller then.
set -euo pipefail
action="${1:?start, restart, halt or stop}"
dir="$(mkdir -p "${2:?folder}" && cd "$2" && pwd)"
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$bin/initdb" ] || { echo "postgres.sh: PostgreSQL's server programs are not installed (postgresql-15)" >&2; exit 1; }

as_server=()
if [ "$(id -u)" -eq 0 ]; then
  as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chown nobody:nogroup "$dir"
fi
run() { (cd "$dir" && "${as_server[@]}" "$@"); }

start_server() {
  run mkdir -p -m 0700 "$dir/socket"
  run chmod 0700 "$dir" "$dir/socket"
  # A server started for TLS keeps its port (DIR/tcp-port) across restarts.
  local listen="-c listen_addresses=''"
  [ -f "$dir/tcp-port" ] && listen="-c listen_addresses=$(cat "$dir/tcp-address" 2>/dev/null || echo 127.0.0.1) -p $(cat "$dir/tcp-port") -c ssl=on -c ssl_cert_file=$dir/tls/server.crt -c ssl_key_file=$dir/tls/server.key"
  if ! run "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    run "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir/socket -c unix_socket_permissions=0700 $listen -c fsync=off -c synchronous_commit=off -c max_connections=200" \
      start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
  fi
}

case "$action" in
  start)
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      auth=(--auth=trust)
      if [ -n "${3:-}" ]; then
        install -m 0600 "$3" "$dir/password"
        [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir/password"
        auth=(--auth=scram-sha-256 "--pwfile=$dir/password")
      fi
      run "$bin/initdb" -D "$dir/data" -U tallyra "${auth[@]}" --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; exit 1; }
      rm -f "$dir/password"
    fi
    start_server
    echo "host=$dir/socket user=tallyra dbname=postgres"
    ;;
  start-tls)
    password="${3:?password file}" port="${4:?port}"
    # TALLYRA_PG_ADDRESS: the address to listen on instead of 127.0.0.1 (the load benchmark's
    # bridge), whose own network's clients it takes.
    address="${TALLYRA_PG_ADDRESS:-127.0.0.1}"
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      install -m 0600 "$password" "$dir/password"
      [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir/password"
      # The socket stays trusted (its folder is the server user's alone); TCP takes TLS and the
      # password, nothing else.
      run "$bin/initdb" -D "$dir/data" -U tallyra --auth-local=trust --auth-host=scram-sha-256 \
        "--pwfile=$dir/password" --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; exit 1; }
      rm -f "$dir/password"
      clients="127.0.0.1/32"
      [ "$address" = 127.0.0.1 ] || clients="samenet"
      printf 'local all all trust\nhostssl all all %s scram-sha-256\nhostnossl all all 0.0.0.0/0 reject\n' "$clients" |
        run tee "$dir/data/pg_hba.conf" >/dev/null
      run mkdir -p -m 0700 "$dir/tls"
      t="$dir/tls"
      { run openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj "/CN=Tallyra test authority" \
          -keyout "$t/ca.key" -out "$t/ca.crt" 2>/dev/null &&
        run openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$t/server.key" \
          -out "$t/server.csr" 2>/dev/null &&
        printf 'subjectAltName=DNS:localhost,IP:%s\n' "$address" | run tee "$t/ext.cnf" >/dev/null &&
        run openssl x509 -req -in "$t/server.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial \
          -CAserial "$t/ca.srl" -days 7 -extfile "$t/ext.cnf" -out "$t/server.crt" 2>/dev/null &&
        run chmod 0600 "$t/server.key" "$t/ca.key" && run chmod 0644 "$t/ca.crt"; } ||
        { echo "postgres.sh: cannot make the server's certificate" >&2; exit 1; }
      run chmod 0755 "$dir/tls"
      echo "$port" | run tee "$dir/tcp-port" >/dev/null
      echo "$address" | run tee "$dir/tcp-address" >/dev/null
    fi
    start_server
    shown="localhost"
    [ "$address" = 127.0.0.1 ] || shown="$address"
    echo "host=$shown port=$port user=tallyra dbname=postgres sslmode=verify-full sslrootcert=$dir/tls/ca.crt"
    ;;
  restart)
    run "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    start_server
    ;;
  halt)
    run "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  stop)
    [ -f "$dir/data/postmaster.pid" ] && run "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
    rm -rf "$dir"
    ;;
  *) echo "postgres.sh: start or stop, not $action" >&2; exit 2 ;;
esac
