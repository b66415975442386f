// The telnet line: an inherited socket (QUILL_COMn=telnet:fd:N) whose bytes
// are telnet (telnet_codec.h). On open the door offers to echo, to suppress
// go-ahead and binary both ways; the UART model sees only the clean data.
// Carrier is the connection: the caller closing it is a hang-up. While a
// child program owns the line, QUILL_COM<n>_TELNET holds the options as
// negotiated (telnet_state_text), for a protocol program that takes the
// connection over.
#pragma once

struct Uart;

// Opens the telnet line of COM1 or COM2 on descriptor fd behind the UART.
void telnet_line_attach(Uart& uart, int com, int fd);
