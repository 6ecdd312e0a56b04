# The module registers its channel type and its eight console commands,
# each with its summary and usage, and every command is found.
expect_output "core show channeltypes" "^VESK +PBX <-> SVXReflector bridge \(chan_vesk\)" "VESK is a channel type"
expect_log "VESK: SVXReflector channel driver loaded" "load announced"

commands=(
  "vesk show|Show SVXReflector channel state|Show SVXReflector satellite channel state"
  "vesk ladspa list|List installed LADSPA plugins \(JSON\)|JSON catalogue of installed LADSPA plugins"
  "vesk status|Machine-readable VESK status \(JSON\)|Machine-readable \(JSON\) status for the web panel"
  "vesk settg|Switch a section's reflector TG live|vesk settg <section> <tg>"
  "vesk revert|Revert a section to its default TG|vesk revert <section>"
  "vesk down|Take a section's reflector link down|vesk down <section>"
  "vesk up|Bring a section's reflector link up|vesk up <section>"
  "vesk eq|Live per-trunk audio preview \(mid-call\)|Usage: vesk eq <section> clear"
)
help="$(ast_cli "core show help vesk")"
RH_CHECKS=$((RH_CHECKS + 1))
if [ "$(grep -c '^vesk ' <<<"$help")" -ne 8 ]; then
  rh_fail "'core show help vesk' lists eight commands; it said:"
  sed 's/^/        | /' <<<"$help"
fi
for row in "${commands[@]}"; do
  IFS='|' read -r cmd summary usage <<<"$row"
  RH_CHECKS=$((RH_CHECKS + 1))
  grep -Eq "^$cmd +-- $summary\$" <<<"$help" || rh_fail "'$cmd' is listed with its summary"
  expect_output "core show help $cmd" "$usage" "'$cmd' has its usage"
  expect_no_output "$cmd" "No such command" "'$cmd' is found"
done
