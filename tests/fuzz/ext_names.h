// Forced into the second, extended-variant build of kbisr/kbisr.cpp for the
// fuzz target: every external name of the library gets an ext_ prefix, so
// that the basic and the extended variant link into one program.
#ifndef KBISR_FUZZ_EXT_NAMES_H
#define KBISR_FUZZ_EXT_NAMES_H

// Gives the second build its own functions and state by plain token replacement, which alters
// declarations, definitions and calls alike. The macros must be in force before the first header
// that declares one of these names, or a declaration and its definition would no longer match.
#define kb_install ext_kb_install
#define kb_remove ext_kb_remove
#define kb_pressed ext_kb_pressed
#define kb_down ext_kb_down
#define kb_aborted ext_kb_aborted
#define kb_isr ext_kb_isr
#define hard_abort ext_hard_abort
#define chain_to_bios ext_chain_to_bios
#define callback_enabled ext_callback_enabled
#define old_kbd_vector ext_old_kbd_vector
#define user_callback ext_user_callback
#define e0_pending ext_e0_pending
#define key_latch ext_key_latch
#define key_down ext_key_down
#define kb_latched ext_kb_latched
// kb_event_t is a separate token and keeps its name, so both builds fill the same event type.
#define kb_event ext_kb_event
#define kb_dropped ext_kb_dropped
#define kb_flush ext_kb_flush
#define kb_mods ext_kb_mods
#define kb_char ext_kb_char
#define kb_key_name ext_kb_key_name
#define kb_byte ext_kb_byte
#define kb_qcode ext_kb_qcode
#define kb_qctx ext_kb_qctx
#define kb_head ext_kb_head
#define kb_tail ext_kb_tail
#define kb_drops ext_kb_drops
#define kb_prefix ext_kb_prefix
#define kb_ctx ext_kb_ctx
#define kb_keys ext_kb_keys
#define kb_class ext_kb_class
#define kb_held_keys ext_kb_held_keys
#define kb_release ext_kb_release
#define kb_last_mods ext_kb_last_mods
// The kb_isr macro does not reach this longer name, since only whole identifiers are replaced.
#define kb_isr_events ext_kb_isr_events
#define kb_bios_flags ext_kb_bios_flags
#define kb_events_reset ext_kb_events_reset
#define kb_way_out ext_kb_way_out
#define kb_intercepted_byte ext_kb_intercepted_byte
#define kb_intercepted ext_kb_intercepted
#define kb_intercept_count ext_kb_intercept_count
#define kb_old15 ext_kb_old15
#define kb_take_events ext_kb_take_events
#define kb_peek ext_kb_peek
#define kb_wait ext_kb_wait
#define kb_struck ext_kb_struck
#define kb_strikes ext_kb_strikes
#define kb_qmoment ext_kb_qmoment
// The clock's variables, such as clock_base, stay unprefixed: both variants share one clock, which
// the harness resets before each session.
#define kb_last_time ext_kb_last_time

#endif
