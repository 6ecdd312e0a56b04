# One vesk.conf written the way operators write them (a template, an
# include, additions, a block comment, lines the host only warns about),
# read by the real host and by the stand-in: both must list the same
# sections with the same values.
standin_build="${VESK_STANDIN_BUILD:-$root/build}"
RH_CHECKS=$((RH_CHECKS + 1))
real_trunks="$(ast_cli "vesk status" | grep -o '"trunks":\[.*\]')"
if [ ! -x "$standin_build/bin/vesk-node" ]; then
  rh_fail "no stand-in build at $standin_build to compare with (build the normal tree first)"
else
  standin_trunks="$("$standin_build/bin/vesk-node" -c "$RH_SCENARIO" -m "$standin_build/modules/chan_vesk.so" \
    -x "vesk status" 2>&1 | grep -o '"trunks":\[.*\]')"
  if [ -n "$real_trunks" ] && [ "$real_trunks" = "$standin_trunks" ]; then
    rh_pass "the real host and the stand-in read the file alike"
  else
    rh_fail "the real host and the stand-in read the file differently:"
    echo "        | real:     $real_trunks"
    echo "        | stand-in: $standin_trunks"
  fi
fi
expect_output "vesk status" '\{"section":"club","host":"reflector\.example","port":5300,' \
  "the template's keys come first in the section that inherits them"
