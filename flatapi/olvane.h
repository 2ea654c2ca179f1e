/* Olvane: the inverter protocol library behind plain C functions.
 *
 * Link with `pkg-config --cflags --libs olvane`, or load libolvane.so at run time and resolve the
 * functions by name. Every argument and result is a 32-bit integer or the address of a record that
 * the caller owns; the records are packed, little-endian, and laid out as below.
 *
 * The library does its work in the message loop of the thread that loaded it, and every call must
 * come from that thread. A program pumps that loop with the zov_loop_* functions at the end of
 * this header: either zov_loop_wait(-1) in a loop, or poll() on zov_loop_wakeup_fd() with a
 * time-out of zov_loop_next_timer_ms(), followed by zov_loop_process(). Answers to
 * asynchronous requests reach the callback given to setonrspavail only inside these functions or
 * inside waitrdreq, waitwrreq, setinvprot and closechannels.
 *
 * The callback may call the library again, blocking calls and closechannels included: a blocking
 * call made there runs the loop nested, so further answers (and callbacks) can arrive inside it,
 * and a blocking call of a line whose blocking call is already running returns -101 at once.
 *
 * A nil record address is refused: sendrdreq, sendwrreq, waitrdreq and waitwrreq return -105 and
 * the other functions do nothing.
 *
 * Running a program built against the library: the loader must find libolvane.so.1. Installed into
 * a prefix of your own, either run with LD_LIBRARY_PATH=PREFIX/lib, or link with an rpath
 * (cc prog.c $(pkg-config --cflags --libs olvane) -Wl,-rpath,PREFIX/lib), or add PREFIX/lib to
 * /etc/ld.so.conf.d/ and run ldconfig. Python's ctypes.CDLL("libolvane.so.1") searches the same
 * way; ctypes.CDLL("PREFIX/lib/libolvane.so.1") needs no search.
 *
 * Protocols, the Prot of setinvprot and what getinvprot and getactinvprot return:
 *   0 offline (no line: every request is answered with Ack 16)
 *   1 DIN 66019 II on a serial line or through a modem   2 QBX7 on a serial line
 *   3 InterBus                                           4 DIN 66019 II over TCP or UDP
 *   5 CANopen                                            6 Profibus DP
 * A value above 6 is stored and served like 0. getinvprot returns what was assigned; getactinvprot
 * returns what serves the address now: 0 when the address's line is not open. The Selector of
 * getprotstate and the Prot of TProtPropRec take 1..4 only (getprotstate: 1 if the line of that
 * protocol is open, else 0); lines 5 and 6 keep their drivers' own settings.
 *
 * Lines open and close by assignment: setinvprot opens a protocol's line when its first address is
 * assigned, and closes it when its last address is withdrawn (closechannels withdraws them all).
 * setinvprot reports nothing. When a line fails to open (a serial device that cannot be opened, a
 * TCP connection refused, an interface library not found), getprotstate(Selector) stays 0,
 * getactinvprot(Inv) is 0, and every request to the address is answered by the offline driver with
 * Ack 16: that silent fallback is what Ack 16 means. These functions do not return the line's own
 * code; the library's C++ interface does (the selector's property object of the line, e.g.
 * Ansi().openline(), returns the driver's code, such as -2). Calling setinvprot again with the same
 * protocol tries to open the line again.
 *
 * Results of the functions (negative) and Ack of a telegram (negative or 0..255):
 *     0  success
 *    -1  Ack: time-out while the serial transmitter had not yet sent the whole telegram (1)
 *    -2  sending failed, or the line could not be opened (the latter seen only through the C++
 *        interface, see above)
 *    -3  the line is already open (C++ interface only)
 *    -4  the line is not open, or is being closed (line 4: a request while its line closes)
 *    -7  Ack: parity error, -8 framing error, -9 overrun error on the serial line (1)
 *   -10  Ack: time-out: no complete answer within TimeOut
 *   -11  Ack: block check error in an answer
 *  -100  channel closed: the line of the request's driver is not open
 *  -101  not ready: a request of this line is still pending (1, 3, 4, 5, 6), or a blocking request
 *        of this line is already running (all lines)
 *  -103  invalid inverter address (1 and 4: reads outside 0..239, writes outside 0..255; 5: 127
 *        and above, which have no CANopen node)
 *  -104  invalid service, or one that the line does not serve (see the services below)
 *  -105  system error (no timer, a card library that cannot be used); here also a nil record
 *  -300  Ack: invalid telegram received
 *  1..15 Ack: the inverter refused: 1 not ready, 2 invalid address or password, 3 invalid data,
 *        4 read only, 5 block check error, 6 busy, 7 service not available, 8 invalid password,
 *        9 invalid frame, 10 invalid character, 11 invalid set selector, 12 invalid language
 *        selector, 13 invalid (parameter) address, 14 operation not possible, 15 refusal code 15
 *    16  Ack: answered by the offline driver: the address has no protocol, or its line is not open
 * An Ack from a QBX7 answer is the inverter's status byte as received, so it may be any of 0..255.
 *
 * Blocking requests (waitrdreq, waitwrreq) return 0 whenever a final telegram was obtained, whatever
 * its Ack (read the outcome from Tel->Ack), and a negative code only when the line is closed, a
 * blocking request of that line is running or the send failed (line 6 also returns the final Ack
 * when that is -100 or below). When a call returns a negative code, what Tel holds differs by line
 * (the code as Ack, the caller's own bytes, or an earlier answer): read the result first. An answer
 * that may pass (-10 time-out, -11, -300, -7 to -9, Ack 1; on line 2 every Ack but 0, 2, 3, 4, 7,
 * 8, 11, 12, 13) is tried again, RetryCnt attempts in all (5 until setretrycnt is called;
 * setretrycnt(n) with n 0..49 makes it n, and 0 makes it 1; other values are ignored). So a blocking
 * read of a station that does not answer takes RetryCnt times TimeOut: 5 x 100 ms on a serial line
 * and 5 x 3000 ms on IP with the settings at load. Ack 6 (busy) starts a new series of attempts.
 * Asynchronous requests are sent once; their time-out reaches the callback with Ack -10.
 *
 * Services (the Service argument) and what the 72-byte record holds, at byte offsets; R: a read
 * sends it, W: a write sends it, A: the answer sets it. Numbers not listed are refused with -104
 * by every line (the offline driver answers any number with Ack 16).
 *    -2  no data: a read with neither service letter nor data (lines 1 and 4 only, read only)
 *    -1  parameter, 16-bit: Address (0, 16 bits) R W; Data (2, signed 16 bits) W A (layout Word)
 *     0  parameter value: Address (0) R W; SetMask (2, 8 bits) R W; Data (4, signed 32 bits) W A
 *        (layout Value). SetMask is the request's set mask, one bit a parameter set (bit 0 the
 *        first set); the library sends it to the inverter unchanged, and what it selects is the
 *        inverter's. In the usual case pass 1, the first set. (The simulated inverters read the
 *        lowest set of the mask, write every set in it, and take 0 as the active set.)
 *     1  parameter value of a set: as 0 with ActiveSet (2; 1 is the active set) for SetMask
 *     2  limits: Address (0) R W; LowLimit (4), HighLimit (8), signed 32 bits, W A
 *     3  default value: Address (0) R W; DefaultValue (4, 32 bits) W A
 *     4  properties: Address (0) R W; Property1 (4), Property2 (8), 32 bits, W A
 *     5  scaling: Address (0) R W; Divisor (2), Multiplier (4), Offset (6), Flags (8), 16 bits, W A
 *  6, 11 parameter name: Address (0) R W; Language (2) R W; name (3: a length byte, then at most 24
 *        characters) W A
 *     7  Address (0) R W; IndexDis (2), CntDis (4), IndexCV (6), CntCV (8), 16 bits, W A
 *     8  text: Language (0), TextIndex (2), SubIndex (4) R W; Data (8, 32 bits), DataType (12),
 *        SegCode (13: a length byte, 5 characters) W A
 *     9  text: Language (0), TextIndex (2), DefIndex (4), SubIndex (5) R W; Data (8), DataType
 *        (12), Text (13: a length byte, at most 24 characters) W A
 *    10  information: Address (0) R W; InfoIndex (2), three characters (4..6), PropWord (8),
 *        HPara (10), Cnt (11) W A
 *    12  text: TextIndex (0), DefIndex (2), Language (3) R W; Data (4), CntSub (8), Text (9) W A
 *    13  fieldbus function (lines 3, 5, 6 only): function (0: 0 variable access, 1 identify,
 *        2 InterBus bus information, 3 bus control, 4 CAN bus information), object index (2),
 *        sub-index (4) R W; length (5), data bytes (6..71, big-endian) W A
 *    16  process data: PD1 (0), PD2 (4), signed 32 bits, W A; status digit (8) A on lines 1 and 4
 *    17  process data: PD1..PD4 (0, 2, 4, 6), signed 16 bits, W A; status digit (8) A on 1 and 4
 *    18  time stamp (0, 16 bits), PD1 (4), PD2 (8) 32 bits, PD3 (12), PD4 (14) 16 bits (not line 6)
 *    32  set mask of a parameter, no value: Address (0), SetMask (2, as in service 0) R W (not
 *        line 6)
 *    33  active-set selector, no value: Address (0), ActiveSet (2) R W (not line 6)
 *    48  as 16, written and read back in one exchange (write only, except on line 2)
 *    49  as 17, written and read back (write only, except on line 2)
 *    50  PD1 (0, 32 bits), PD2 (4), PD3 (6) 16 bits, Address (8), Data (12): written and read back
 *        (lines 1 and 4: write only; line 2: read and write; lines 3, 5, 6: refused)
 * The DIN 66019 II lines (1 and 4) read services 2 to 12 and 18 but do not write them.
 */
#ifndef OLVANE_H
#define OLVANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* The 72-byte service record of a request; its layout depends on the service. The two most used
 * layouts are spelt out: a parameter value (services 0 and 32, read and write) and a parameter
 * with a 16-bit value (service -1). */
typedef union TServRec {
  uint8_t Bytes[72];
  struct {
    uint16_t Address;
    uint8_t SetMask;
    uint8_t Fill3;
    int32_t Data;
    uint8_t Rest[64];
  } Value;
  struct {
    uint16_t Address;
    int16_t Data;
    uint8_t Rest[68];
  } Word;
} TServRec;

/* The 92-byte telegram of an answer.
 *   ReqId      in an answer that reaches the callback: the request handle that sendrdreq or
 *              sendwrreq returned (1..64). In the telegram of a blocking call: the driver's own
 *              request id (the offline driver writes -1, the IP and serial lines their telegram
 *              counter, 2, 3, ...); do not rely on it. An answer that matches no pending handle
 *              (its slot was taken again, 64 requests later) keeps the driver's id.
 *   InvAdr     the inverter address of the request
 *   Service    the service number of the request
 *   Ack        0 for a good answer, else the failure code (see the results above)
 *   IsRead     1 when the telegram belongs to a read (sendrdreq, waitrdreq), 0 for a write
 *   IsRequest  1 only for a request that an inverter sent; this library passes no such request on,
 *              so every answer has 0
 *   ServRec    the answer's data, laid out by Service (see the services above); fields that the
 *              answer does not set are left as the request or an earlier answer had them */
typedef struct TRecTel {
  int32_t ReqId;
  int32_t InvAdr;
  int32_t Service;
  int32_t Ack;
  uint8_t IsRead;
  uint8_t IsRequest;
  uint8_t Filler[2];
  TServRec ServRec;
} TRecTel;

/* Line settings of setprotproperties and getprotproperties, by Prot: 1 DIN 66019 II serial line,
 * 2 QBX7 serial line, 3 InterBus, 4 IP. Set Prot before either call: it chooses the line whose
 * settings are written or read (getprotproperties with any other Prot only sets bytes 0..3 to 0).
 * Fields that the line does not use are neither read nor written.
 *
 * The settings a line has until the caller writes others (from the moment the library is loaded):
 *   Prot 1  TimeOut 100, Baudrate 3 (9600), Comport 0 (COM1), Option 0 (whole telegrams)
 *   Prot 2  TimeOut 100, Baudrate 5 (38400), Comport 1 (COM2), Option 0
 *   Prot 3  TimeOut 55
 *   Prot 4  TimeOut 3000, Option 0 (TCP), IpPort 8000, IpAddress "000.000.000.000"
 * Baudrate and Comport reach a serial line, and Option, IpPort and IpAddress the IP line, only
 * while that line is closed; getprotproperties reports what was last written either way.
 * RetryCnt is 5 until setretrycnt is called. A DIN 66019 II line's modem command cannot be set
 * through these functions, so a line through a modem needs the library's C++ interface. */
typedef struct TProtPropRec {
  uint8_t Prot;
  uint8_t Filler[3];
  int32_t TimeOut;   /* milliseconds */
  int32_t Baudrate;  /* 0..7: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 (lines 1 and 2) */
  int32_t Comport;   /* 0..8: COM1..COM9 (lines 1 and 2) */
  int32_t Option;    /* lines 1 and 2: send one byte at a time; line 4: UDP instead of TCP */
  int32_t IpPort;    /* line 4 */
  uint8_t IpAddress[100]; /* line 4: a length byte 0..99, then the characters, no terminator */
} TProtPropRec;

#pragma pack(pop)

#ifdef __cplusplus
#define OLVANE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define OLVANE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
OLVANE_STATIC_ASSERT(sizeof(TServRec) == 72, "TServRec is 72 bytes");
OLVANE_STATIC_ASSERT(offsetof(TServRec, Value.Data) == 4, "value at 4");
OLVANE_STATIC_ASSERT(offsetof(TServRec, Word.Data) == 2, "word value at 2");
OLVANE_STATIC_ASSERT(sizeof(TRecTel) == 92, "TRecTel is 92 bytes");
OLVANE_STATIC_ASSERT(offsetof(TRecTel, ReqId) == 0, "ReqId at 0");
OLVANE_STATIC_ASSERT(offsetof(TRecTel, InvAdr) == 4, "InvAdr at 4");
OLVANE_STATIC_ASSERT(offsetof(TRecTel, Service) == 8, "Service at 8");
OLVANE_STATIC_ASSERT(offsetof(TRecTel, Ack) == 12, "Ack at 12");
OLVANE_STATIC_ASSERT(offsetof(TRecTel, IsRead) == 16, "IsRead at 16");
OLVANE_STATIC_ASSERT(offsetof(TRecTel, IsRequest) == 17, "IsRequest at 17");
OLVANE_STATIC_ASSERT(offsetof(TRecTel, ServRec) == 20, "ServRec at 20");
OLVANE_STATIC_ASSERT(sizeof(TProtPropRec) == 124, "TProtPropRec is 124 bytes");
OLVANE_STATIC_ASSERT(offsetof(TProtPropRec, Prot) == 0, "Prot at 0");
OLVANE_STATIC_ASSERT(offsetof(TProtPropRec, Filler) == 1, "filler at 1");
OLVANE_STATIC_ASSERT(offsetof(TProtPropRec, TimeOut) == 4, "TimeOut at 4");
OLVANE_STATIC_ASSERT(offsetof(TProtPropRec, Baudrate) == 8, "Baudrate at 8");
OLVANE_STATIC_ASSERT(offsetof(TProtPropRec, Comport) == 12, "Comport at 12");
OLVANE_STATIC_ASSERT(offsetof(TProtPropRec, Option) == 16, "Option at 16");
OLVANE_STATIC_ASSERT(offsetof(TProtPropRec, IpPort) == 20, "IpPort at 20");
OLVANE_STATIC_ASSERT(offsetof(TProtPropRec, IpAddress) == 24, "IpAddress at 24");
#undef OLVANE_STATIC_ASSERT

/* The answer callback: gets the address of a telegram that belongs to the library and is valid
 * until the callback returns (copy it to keep it). */
typedef void (*TRspAvailProc)(TRecTel* Tel);

/* The 14 functions of the interface, in the order of their numbers 1..14. Every function is found
 * by its name (by the linker, or by dlsym when the library is loaded at run time), so a caller
 * needs neither the numbers nor the order. */
/* 1: sets the answer callback (nil: answers are dropped); a new one replaces the old. */
void setonrspavail(TRspAvailProc Proc);
/* 2: 1 when the line of Selector (1..4, as Prot; only its low byte is read) is open, else 0. */
int32_t getprotstate(int32_t Selector);
/* 3 and 4: read and write a line's settings, chosen by Rec->Prot (see TProtPropRec). */
void getprotproperties(TProtPropRec* Rec);
void setprotproperties(const TProtPropRec* Rec);
/* 5: copies Count bytes from Source to Dest, also when they overlap (nothing for 0 or less). For
 * languages that cannot read or write through an address themselves: e.g. to copy the telegram
 * behind the callback's address into a record of their own. */
void copydata(const void* Source, void* Dest, int32_t Count);
/* 6 and 7: send a write or read request; return its handle (the slot 1..64 it was given, which its
 * answer brings back in ReqId), or a negative result code. The answer reaches the callback. */
int32_t sendwrreq(int32_t Inv, int32_t Service, const TServRec* ServRec);
int32_t sendrdreq(int32_t Inv, int32_t Service, const TServRec* ServRec);
/* 8 and 9: a blocking write or read: returns once the final answer is in Tel (see "Blocking
 * requests" above); no callback is made for it. */
int32_t waitwrreq(int32_t Inv, int32_t Service, const TServRec* ServRec, TRecTel* Tel);
int32_t waitrdreq(int32_t Inv, int32_t Service, const TServRec* ServRec, TRecTel* Tel);
/* 10: the attempts of a blocking request, 0..49 (0 counts as 1); other values are ignored. */
void setretrycnt(int32_t Count);
/* 11: withdraws every address's protocol, which closes every line. */
void closechannels(void);
/* 12: the protocol that serves Inv now (0 when its line is not open). */
int32_t getactinvprot(int32_t Inv);
/* 13: assigns Prot (its low byte) to Inv 0..239, opening or closing lines as needed; any other
 * Inv is ignored. */
void setinvprot(int32_t Inv, int32_t Prot);
/* 14: the protocol assigned to Inv. */
int32_t getinvprot(int32_t Inv);

/* Pumping the loading thread's message loop. */
/* Descriptor that becomes readable when the loop has messages to handle. */
int zov_loop_wakeup_fd(void);
/* Milliseconds until the next timer is due; 0 when work is due now; -1 when there is none. */
int zov_loop_next_timer_ms(void);
/* One pass without waiting; 1 when anything was handled. */
int zov_loop_process(void);
/* One pass that first sleeps up to timeout_ms (-1: no limit) when there is nothing to do. */
int zov_loop_wait(int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* OLVANE_H */
