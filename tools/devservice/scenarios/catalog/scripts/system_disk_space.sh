# system.disk_space on the simulated laptop: under 5 GB free on the system drive.
echo '{"volumes":[{"name":"Windows (C:)","total_gb":237.9,"free_gb":3.2,"is_startup":true}]}'
