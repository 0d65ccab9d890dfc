# A mosquitto broker of the calling script's own, on a free loopback port.
# Source this file, then:
#
#   broker_start DIR   writes DIR/mosquitto.conf, starts the broker with its
#                      log in DIR/broker.log (and its errors in
#                      DIR/broker.err), waits until it listens; sets
#                      broker_port and broker_pid. Fails, with the broker's
#                      log, when it does not listen within five seconds.
#   broker_stop        stops the broker that broker_start started, by its PID.
#
# Messages are never dropped for slow subscribers: the stock limit of queued
# messages would lose QoS 1 and 2 messages.

broker_pid=""
broker_port=""

broker_start() {
  local dir=$1
  local bin
  bin=$(command -v mosquitto || echo /usr/sbin/mosquitto)
  if [ ! -x "$bin" ]; then
    echo "mosquitto missing: run scripts/bootstrap" >&2
    return 1
  fi
  mkdir -p "$dir"
  broker_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$dir/mosquitto.conf" <<CONF
user $(id -un)
persistence false
log_dest file $dir/broker.log
listener $broker_port 127.0.0.1
allow_anonymous true
max_queued_messages 0
CONF
  "$bin" -c "$dir/mosquitto.conf" 2>>"$dir/broker.err" &
  broker_pid=$!
  local _
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$broker_port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "the broker did not start listening on 127.0.0.1:$broker_port; its log:" >&2
  cat "$dir/broker.err" "$dir/broker.log" >&2 2>/dev/null || true
  return 1
}

broker_stop() {
  if [ -n "$broker_pid" ]; then
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
    broker_pid=""
  fi
}
