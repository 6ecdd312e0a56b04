# Digits from other threads: while a call on VESK/rf1 (fed a tone by
# MilliWatt) is hung up and redialled again and again, the manager's
# PlayDTMF and a Local channel's SendDTMF(...,VESK/rf1-...) key and un-key
# it, some of them racing the hang-up.  Asterisk stays up, and at the parent
# every talk is one TalkerStart, then one TalkerStop and one Flush.
python3 "$RH_SCENARIO/digits.py" 127.0.0.1 5038 digits digits-secret 40 >"$RH_DIR/digits.log" 2>&1
rc=$?
RH_CHECKS=$((RH_CHECKS + 1))
if [ $rc -eq 0 ]; then rh_pass "the digit loop ran"; else
  rh_fail "the digit loop failed:"
  tail -n 10 "$RH_DIR/digits.log" | sed 's/^/        | /'
fi
rh_figure "digit loop: $(tail -n 1 "$RH_DIR/digits.log"); SendDTMF ran $(grep -c 'Executing \[s@keyer:1\] SendDTMF' "$RH_LOG") times"
expect_output "core show uptime" "System uptime" "Asterisk is still up"
wait_output "core show channels count" "^0 active channels" 10
sleep 1
# The module's talks as SAT2 saw them: s(tart), e(nd: talker-stop), f(lush).
seq="$(grep -E '^(talker-start tg=240 callsign=PBX1CALL|talker-stop tg=240|flush tg=240)$' "$RH_DIR/sat2.log" |
  sed -e 's/^talker-start.*/s/' -e 's/^talker-stop.*/e/' -e 's/^flush.*/f/' | tr -d '\n')"
talks="$(grep -o s <<<"$seq" | wc -l)"
rh_figure "talks at the parent: $talks; TalkerStop $(grep -o e <<<"$seq" | wc -l), Flush $(grep -o f <<<"$seq" | wc -l)"
RH_CHECKS=$((RH_CHECKS + 2))
if [ "$talks" -ge 10 ]; then rh_pass "talks were keyed"; else rh_fail "only $talks talks reached the parent"; fi
if [[ "$seq" =~ ^(sef)*$ ]]; then rh_pass "every talk is start, stop, flush"; else
  rh_fail "the talks at the parent are not each one start, stop and flush: $(sed -E 's/(sef)+/(sef)…/g' <<<"$seq" | head -c 300)"
fi
expect_no_log "[Ss]egmentation|Assertion|FRACK|deadlock" "no crash, assertion or lock report"
