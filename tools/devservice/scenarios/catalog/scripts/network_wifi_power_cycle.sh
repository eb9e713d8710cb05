# network.wifi_power_cycle on the simulated laptop. It takes its time, so that Stop can be
# pressed while it runs.
sleep 10
echo '{"wifi_on":true}'
