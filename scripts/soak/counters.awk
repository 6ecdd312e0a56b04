# Merges a 'vesk show' (the input) into the counters kept so far (the file
# -v kept=FILE): one line per channel, "SECTION/TG TXFRAMES RXFRAMES
# CONCEALED STARTS STOPS", the newest value of each.
BEGIN { while ((getline line < kept) > 0) { split(line, w, " "); have[w[1]] = line } }
/^VESK\// { key = $1; sub(/:$/, "", key); key = key "/" $4; next }
/txframes=/ {
  split($0, f, /[= (]+/)
  for (i = 1; i in f; i++) { if (f[i] == "txframes") tx = f[i + 1]; if (f[i] == "starts") st = f[i + 1]; if (f[i] == "stops") sp = f[i + 1] }
  next
}
/rxframes=/ {
  split($0, f, /[= ]+/)
  for (i = 1; i in f; i++) { if (f[i] == "rxframes") rx = f[i + 1]; if (f[i] == "fec") fec = f[i + 1]; if (f[i] == "plc") plc = f[i + 1] }
  have[key] = key " " tx " " rx " " (fec + plc) " " st " " sp
}
END { for (k in have) print have[k] }
