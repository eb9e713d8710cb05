# printer.cancel_jobs on the simulated PC: every job waiting in the printer's queue is removed
# through the PC's own Remove-PrintJob. The printer's name arrives resolved from its alias; the
# answer names it again, and the program aliases it once more before anything leaves the PC.
printer="${MDY_PARAM_PRINTER-}"
if [ -z "$printer" ]; then
  echo '{"error":"bad_params"}'
  echo "Choose the printer whose queue should be emptied." >&2
  exit 1
fi
if ! answer=$(Remove-PrintJob -PrinterName "$printer" 2>/dev/null); then
  echo '{"error":"unknown_printer"}'
  echo "No printer of that name is set up on this PC, so nothing was cancelled." >&2
  exit 1
fi
printf '%s\n' "$answer" | sed 's/"removed":/"cancelled":/'
