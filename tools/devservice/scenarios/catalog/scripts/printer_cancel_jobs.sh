# printer.cancel_jobs on the simulated laptop: the OfficeJet's stuck job is cancelled.
if [ "${MDY_PARAM_PRINTER-}" != "Kitchen OfficeJet" ]; then
  echo '{"error":"unknown_printer"}'
  echo "No printer called ${MDY_PARAM_PRINTER-} is set up on this PC." >&2
  exit 1
fi
echo '{"cancelled":1,"printer":"Kitchen OfficeJet"}'
