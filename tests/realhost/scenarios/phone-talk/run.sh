# A pjsua phone dials 2620 (Dial(VESK/rf1)), keys up with RFC 4733 *99,
# speaks, keys down with #99; SAT2 hears it through the real parent and
# answers, and the phone's recording holds the answer.  Once in µ-law, once
# with G.722 negotiated (16 kHz, translated by the core to the channel's
# 8 kHz), once with the phone sending 30 ms packets.  Prints the likeness
# both ways, the packet sizes each side sent and the translation path.
# The phone gets no radio key indications, which chan_pjsip would log a
# WARNING for on every talk; a radio link over IAX2 still gets them.
words="$(soxi -D "$RH_DIR/sounds/caller.wav")"
# pjsua's conference slots: 0 the (null) sound device, 1 the --play-file,
# 2 the --rec-file, 3 and 4 its ring tones, 5 the call.
PLAYER=1 CALL=5

# Packet sizes in the RTP debug lines since log line FROM: the most common
# payload length (bytes) of those the phone sent ("Got") or Asterisk sent
# ("Sent"); µ-law and G.722 both carry 8 bytes per ms.
rtp_ms() { # FROM Got|Sent
  tail -n +"$1" "$RH_LOG" | grep -E "^.*$2 +RTP packet .*127\.0\.0\.1:21000 " |
    grep -Eo 'len 0*[0-9]+' | awk '{ n[$2]++ } END { for (l in n) if (n[l] > best) { best = n[l]; len = l } print len / 8 }'
}

phone_case() { # CASE USER PTIME
  local c="$1" user="$2" ptime="$3" n from warn chan
  rh_start_phone "ph-$c" "$user" 5070 21000 --ptime="$ptime" --play-file="$RH_DIR/sounds/caller.wav" \
    --rec-file="$RH_DIR/rec/phone-$c.wav" --auto-rec
  sat_cmd sat2 "record $RH_DIR/rec/sat2-$c.wav"
  warn="$(log_count "Don't know how to indicate condition")"
  n="$(child_count sat2 "^talker-start tg=240 callsign=PBX1CALL$")"
  phone_call "ph-$c" 2620 || return
  wait_output "core show channels concise" "^VESK/rf1-" 10
  phone_digits "ph-$c" "*99"
  wait_child_count sat2 "^talker-start tg=240 callsign=PBX1CALL$" $((n + 1)) 15
  sat_cmd "ph-$c" "cc $PLAYER $CALL"
  sleep "$words"
  sat_cmd "ph-$c" "cd $PLAYER $CALL"
  phone_digits "ph-$c" "#99"
  wait_child_count sat2 "^talker-stop tg=240$" $((n + 1)) 15
  sat_cmd sat2 save
  wait_child_count sat2 "^saved " $((n + 1)) 5
  expect_likeness "$RH_DIR/sounds/caller.wav" "$RH_DIR/rec/sat2-$c.wav" 0.8 "$c: the phone heard at SAT2"
  expect_log "DTMF\[.*\] .*: DTMF end '9' received on PJSIP/$user" "$c: the phone's digits arrived as RFC 4733 events"

  chan="$(ast_cli "core show channels concise" | grep -Eo '^VESK/rf1-[^!]+')"
  rh_figure "$c: $(ast_cli "core show channel $chan" | grep -E 'NativeFormats|ReadTranscode|WriteTranscode' | xargs)"
  from=$(($(wc -l <"$RH_LOG") + 1))
  ast_cli "rtp set debug on" >/dev/null
  sat_cmd sat2 "talk 240 $RH_DIR/sounds/sat2.wav"
  sleep 2
  ast_cli "rtp set debug off" >/dev/null
  wait_child_count sat2 "^talk-end tg=240" $((n + 1)) 20
  sleep 1.5
  rh_figure "$c: packets the phone sent: $(rtp_ms "$from" Got) ms; Asterisk sent it: $(rtp_ms "$from" Sent) ms"
  warn=$(($(log_count "Don't know how to indicate condition") - warn))
  rh_figure "$c: host log lines 'Don't know how to indicate condition' in one call with two talks: $warn"
  RH_CHECKS=$((RH_CHECKS + 1))
  [ "$warn" -eq 0 ] || rh_fail "$c: the host logged $warn warnings for radio keys sent to the phone"
  phone_quit "ph-$c"
  wait_output "core show channels count" "^0 active channels" 10
  expect_likeness "$RH_DIR/sounds/sat2.wav" "$RH_DIR/rec/phone-$c.wav" 0.8 "$c: SAT2 heard in the phone's recording"
}

phone_case ulaw phone1 20
phone_case g722 phone2 20
phone_case ulaw-30ms phone1 30

# A radio link over IAX2 (this Asterisk calling itself) carries the radio
# keys of a talk from the TG: they cross the IAX2 leg as control frames.
ast_cli "channel originate Local/s@radio-link application Wait 20" >/dev/null
wait_output "core show channels concise" "^VESK/rf1-" 15
n="$(child_count sat2 "^talk-end tg=240")"
ast_cli "iax2 set debug on" >/dev/null
sat_cmd sat2 "talk 240 $RH_DIR/sounds/sat2.wav"
wait_child_count sat2 "^talk-end tg=240" $((n + 1)) 20
sleep 1.5
ast_cli "iax2 set debug off" >/dev/null
expect_log "Type: CONTROL +Subclass: RDKEY" "the radio key crossed the IAX2 link"
expect_log "Type: CONTROL +Subclass: RDUNKEY" "the radio un-key crossed the IAX2 link"
rh_figure "radio key control frames sent over the IAX2 link: $(grep -cE "^.*Tx-Frame.*Type: CONTROL +Subclass: RD(UN)?KEY" "$RH_LOG")"
ast_cli "channel request hangup all" >/dev/null
wait_output "core show channels count" "^0 active channels" 10
expect_no_log "Don't know how to indicate condition" "no host warning for radio keys in the whole scenario"
