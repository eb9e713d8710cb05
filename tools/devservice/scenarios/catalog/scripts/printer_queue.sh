# printer.queue on the simulated laptop: one job stuck for 47 minutes in the OfficeJet's queue.
# MDY_PARAM_PRINTER is the real name: the program resolves the alias before the run.
case "${MDY_PARAM_PRINTER-}" in
  ""|"Kitchen OfficeJet"|"kitchen officejet")
    echo '{"jobs":[{"job_id":14,"printer":"Kitchen OfficeJet","title":"","state":"stopped","waiting_min":47,"pages":3}]}' ;;
  "Microsoft Print to PDF")
    echo '{"jobs":[]}' ;;
  *)
    echo '{"error":"unknown_printer"}'
    echo "No printer called ${MDY_PARAM_PRINTER} is set up on this PC." >&2
    exit 1 ;;
esac
