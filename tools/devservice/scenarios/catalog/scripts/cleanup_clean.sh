# cleanup.clean on the simulated laptop: the caches go into the holding folder; the undo puts
# them back from the holding id the clean gave.
if [ -n "${MDY_UNDO-}" ]; then
  echo '{"restored_mb":2861,"items":1412,"holding_id":"20260317-101500"}'
  exit 0
fi
echo '{"held_mb":2861,"holding_id":"20260317-101500","items":1412,"skipped":0}'
