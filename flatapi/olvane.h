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
 * A nil record address is refused: sendrdreq, sendwrreq, waitrdreq and waitwrreq return -105 and
 * the other functions do nothing.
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

/* The 92-byte telegram of an answer. ReqId is the request handle of sendrdreq or sendwrreq (or -1
 * in the result of a blocking call); Ack is 0 for a good answer, else the failure code. */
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
 * 2 QBX7 serial line, 3 InterBus, 4 IP. Fields that the line does not use are neither read nor
 * written. */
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
 * until the callback returns. */
typedef void (*TRspAvailProc)(TRecTel* Tel);

/* The 14 functions, in their fixed order. */
void setonrspavail(TRspAvailProc Proc);
int32_t getprotstate(int32_t Selector);
void getprotproperties(TProtPropRec* Rec);
void setprotproperties(const TProtPropRec* Rec);
void copydata(const void* Source, void* Dest, int32_t Count);
int32_t sendwrreq(int32_t Inv, int32_t Service, const TServRec* ServRec);
int32_t sendrdreq(int32_t Inv, int32_t Service, const TServRec* ServRec);
int32_t waitwrreq(int32_t Inv, int32_t Service, const TServRec* ServRec, TRecTel* Tel);
int32_t waitrdreq(int32_t Inv, int32_t Service, const TServRec* ServRec, TRecTel* Tel);
void setretrycnt(int32_t Count);
void closechannels(void);
int32_t getactinvprot(int32_t Inv);
void setinvprot(int32_t Inv, int32_t Prot);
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
