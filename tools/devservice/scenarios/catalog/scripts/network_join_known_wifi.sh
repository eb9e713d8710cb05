# network.join_known_wifi on the simulated laptop; its undo joins the network it left.
network="${MDY_PARAM_NETWORK-}"
case "$network" in
  "Larsen Family 2G"|"Larsen Family 5G") ;;
  *)
    echo '{"error":"bad_params"}'
    echo "That isn't a Wi-Fi network this PC knows, so nothing was changed." >&2
    exit 1 ;;
esac
if [ -n "${MDY_UNDO-}" ]; then
  echo "{\"connected\":true,\"network\":\"$network\",\"previous\":\"Larsen Family 5G\"}"
else
  echo "{\"connected\":true,\"network\":\"$network\",\"previous\":\"Larsen Family 2G\"}"
fi
