# network.wifi_details on the simulated laptop: on the 2.4 GHz network, far from the router.
echo '{"connected":true,"wifi_on":true,"network":"Larsen Family 2G","signal_dbm":-81,"noise_dbm":null,"quality":"poor","channel":6,"band":"2.4 GHz","link_speed_mbps":6,"security":"WPA2-Personal","note":null}'
