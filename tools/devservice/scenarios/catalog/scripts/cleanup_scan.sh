# cleanup.scan on the simulated laptop.
cat <<'JSON'
{"categories":[{"category":"caches","size_mb":2861,"items":1412,"note":"Temporary files nothing changed for a week, and the browsers' caches; apps make them again as needed. A browser's cache is cleaned only while that browser is closed."},{"category":"logs","size_mb":412,"items":9,"note":"Crash dumps and Windows' error reports; nothing an app needs."},{"category":"trash","size_mb":1204,"items":37,"note":"Emptying the Recycle Bin cannot be undone."}]}
JSON
