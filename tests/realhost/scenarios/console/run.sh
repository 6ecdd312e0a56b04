# Every console command answers in the real host: usage for wrong words, its
# message for right ones. No call is up, so a section is never found.
answers=(
  "vesk status||^\{\"channels\":0,\"trunks\":\[\{\"section\":\"rf1\",\"host\":\"127\.0\.0\.1\",\"port\":5300,.*\"live\":false.*\{\"section\":\"old\",.*\"disabled\":true\}\],\"talkers\":\[\]\}$"
  "vesk ladspa list||^\[.*\]$"
  "vesk settg||vesk settg <section> <tg>"
  "vesk settg rf1||vesk settg <section> <tg>"
  "vesk settg rf1 0||^TG must be a non-zero number$"
  "vesk settg nosuch 91||^No such VESK section: nosuch$"
  "vesk revert||vesk revert <section>"
  "vesk revert nosuch||^No such VESK section: nosuch$"
  "vesk down||vesk down <section>"
  "vesk down nosuch||^No such VESK section: nosuch$"
  "vesk up||vesk up <section>"
  "vesk up nosuch extra||vesk up <section>"
  "vesk up nosuch||^No such VESK section: nosuch$"
  "vesk eq rf1||Usage: vesk eq <section> clear"
  "vesk eq rf1 toggle||Usage: vesk eq <section> clear"
  "vesk eq rf1 clear||^vesk eq: cleared live override for \[rf1\]$"
  "vesk eq rf1 set rx_gain=2||^vesk eq: applied live override for \[rf1\]$"
)
expect_no_output "vesk show" "[^[:space:]]" "'vesk show' prints nothing without channels"
for row in "${answers[@]}"; do
  cmd="${row%%||*}"
  expect_output "$cmd" "${row#*||}"
done
