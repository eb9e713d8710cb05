# printer.list on the simulated laptop: the kitchen OfficeJet, default and in error with a job
# stuck at the head of its queue, and Windows' own PDF printer.
cat <<'JSON'
{"printers":[{"name":"Kitchen OfficeJet","display_name":"Kitchen OfficeJet","model":"HP OfficeJet Pro 9010 series","state":"error","state_message":"The printer is in an error state.","is_default":true,"accepting_jobs":true,"connection":"network","address":"192.168.1.40"},{"name":"Microsoft Print to PDF","display_name":"Microsoft Print to PDF","model":null,"state":"idle","state_message":null,"is_default":false,"accepting_jobs":true,"connection":"other","address":null,"windows_own":true}]}
JSON
