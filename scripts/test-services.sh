#!/usr/bin/env bash
# Starts or stops the sound services the tests use: a PulseAudio daemon with a null sink.
set -u
case "${1:-start}" in
  start)
    command -v pulseaudio >/dev/null || exit 0
    if ! pactl info >/dev/null 2>&1; then
      pulseaudio -n --daemonize=yes --exit-idle-time=-1 --system=no \
        --load=module-null-sink --load=module-native-protocol-unix >/dev/null 2>&1 || true
      for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    fi
    ;;
  stop)
    command -v pulseaudio >/dev/null && pulseaudio --kill >/dev/null 2>&1 || true
    ;;
esac
