# One vesk.conf written the way operators write them (a template, an
# include, additions, a block comment, lines the host only warns about),
# read by the real host and by the stand-in: both must list the same
# sections with the same values.
#
# One rule is the release's own: a key that a section sets and its template
# sets too.  Up to 22 (and in the stand-in) a lookup finds the template's,
# which comes first; from 23 on, the section's own (the host's lookup takes
# the last occurrence).  The module takes each release's rule, as the
# host's own modules there do; on 23 the section that sets such a key is
# checked against that rule and the others against the stand-in.
standin_build="${VESK_STANDIN_BUILD:-$root/build}"
if [ "${RH_RELEASE%%.*}" -ge 23 ]; then
  own_key_wins=1
  only='standing-a'
  expect_output "vesk status" '\{"section":"club","host":"reflector\.example","port":5301,' \
    "the section's own key overrides its template's (the host's rule from 23 on)"
else
  own_key_wins=""
  only='[^"]*'
  expect_output "vesk status" '\{"section":"club","host":"reflector\.example","port":5300,' \
    "the template's keys come first in the section that inherits them"
fi
# The trunks that the rule leaves alone, one a line.
trunks() { grep -o '"trunks":\[.*\]' | grep -o "{\"section\":\"$only\"[^}]*}"; }
RH_CHECKS=$((RH_CHECKS + 1))
real_trunks="$(ast_cli "vesk status" | trunks)"
if [ ! -x "$standin_build/bin/vesk-node" ]; then
  rh_fail "no stand-in build at $standin_build to compare with (build the normal tree first)"
else
  standin_trunks="$("$standin_build/bin/vesk-node" -c "$RH_SCENARIO" -m "$standin_build/modules/chan_vesk.so" \
    -x "vesk status" 2>&1 | trunks)"
  if [ -n "$real_trunks" ] && [ "$real_trunks" = "$standin_trunks" ]; then
    rh_pass "the real host and the stand-in read the file alike${own_key_wins:+ (besides that rule)}"
  else
    rh_fail "the real host and the stand-in read the file differently:"
    echo "        | real:     $real_trunks"
    echo "        | stand-in: $standin_trunks"
  fi
fi
