#!/bin/sh
# A private MariaDB server for the connector tests: "start STATE_DIR [--million]" installs a data folder, starts
# two servers on free loopback ports (one with TLS from an authority made here, one without TLS) and loads
# fixtures.sql; the connection facts go to STATE_DIR/state. "stop STATE_DIR" shuts both down and removes it all.
set -eu
action=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
as_root=
[ "$(id -u)" -eq 0 ] && as_root=--user=root

stop_servers() {
  for s in tls plain; do
    if [ -S "$dir/$s.sock" ]; then
      mariadb-admin --no-defaults --socket="$dir/$s.sock" -uroot shutdown >/dev/null 2>&1 || true
    fi
    if [ -f "$dir/$s.pid" ]; then
      pid=$(cat "$dir/$s.pid")
      i=0
      while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_server() {  # name port extra-options...
  name=$1 port=$2
  shift 2
  mariadb-install-db --no-defaults --datadir="$dir/$name" $as_root --auth-root-authentication-method=normal \
    --skip-test-db >"$dir/$name-install.log" 2>&1
  # setsid: the server outlives this script, which CTest runs as the fixture's setup test.
  setsid mariadbd --no-defaults --datadir="$dir/$name" --socket="$dir/$name.sock" --port="$port" \
    --bind-address=127.0.0.1 $as_root --pid-file="$dir/$name.pid" --log-error="$dir/$name-err.log" \
    --skip-name-resolve --innodb-buffer-pool-size=64M "$@" </dev/null >/dev/null 2>&1 &
  i=0
  until mariadb-admin --no-defaults --socket="$dir/$name.sock" -uroot ping >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 600 ]; then cat "$dir/$name-err.log" >&2; exit 1; fi
    sleep 0.1
  done
}

case "$action" in
  stop)
    stop_servers
    rm -rf "$dir"
    ;;
  start)
    stop_servers
    rm -rf "$dir"
    mkdir -p "$dir"
    # The same recipe as the tests' HTTPS authority: an EC authority and a server certificate for 127.0.0.1.
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' >"$dir/server.ext"
    (cd "$dir" &&
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj '/CN=Tolvix test authority' -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign &&
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
        -subj '/CN=127.0.0.1' &&
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
        -extfile server.ext) >"$dir/ca.log" 2>&1
    tls_port=$(free_port)
    start_server tls "$tls_port" --ssl-ca="$dir/ca.pem" --ssl-cert="$dir/server.pem" --ssl-key="$dir/server.key"
    plain_port=$(free_port)
    start_server plain "$plain_port" --skip-ssl --plugin-load-add=auth_pam.so --loose-pam-use-cleartext-plugin=ON
    for s in tls plain; do
      mariadb --no-defaults --socket="$dir/$s.sock" -uroot <"$here/fixtures.sql"
    done
    # A user whose server asks for the password in clear (PAM), where the server has the plugin.
    pam=0
    if mariadb --no-defaults --socket="$dir/plain.sock" -uroot -e \
        "CREATE USER 'clear'@'127.0.0.1' IDENTIFIED VIA pam USING 'tolvix-none';
         GRANT SELECT ON tolvix.* TO 'clear'@'127.0.0.1';" >/dev/null 2>&1; then pam=1; fi
    if [ "${3:-}" = "--million" ]; then
      mariadb --no-defaults --socket="$dir/plain.sock" -uroot tolvix -e "
        SET SESSION max_recursive_iterations = 2000000;
        CREATE TABLE million(id INT PRIMARY KEY, name VARCHAR(40), phone VARCHAR(20), city VARCHAR(40));
        INSERT INTO million
          WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
          SELECT i, CONCAT('Contact ', i), CONCAT('06', LPAD(i, 8, '0')), ELT(1 + i % 4, 'Lyon', 'Paris', 'Nantes', 'Lille')
          FROM n;"
    fi
    cat >"$dir/state" <<STATE
TLS_PORT=$tls_port
PLAIN_PORT=$plain_port
CA=$dir/ca.pem
PLAIN_SOCKET=$dir/plain.sock
PAM=$pam
STATE
    ;;
  *)
    echo "usage: $0 start|stop STATE_DIR [--million]" >&2
    exit 2
    ;;
esac
