/* Reads a parameter of an inverter over TCP through the installed libolvane, twice: once with a
 * blocking call, once as an asynchronous request whose answer the program's own poll loop collects.
 *
 *   cc olvane_read.c $(pkg-config --cflags --libs olvane) -o olvane_read
 *   olvane_read [host [port [inverter [parameter]]]]     (default 127.0.0.1 8000 1 1)
 *
 * Exit status: 0 when both reads were answered, 1 when the line or a read failed, 2 for an inverter
 * address outside 0..239.
 *
 * zov-inverters --ip serves simulated inverters to try it with. */
#include <olvane.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int answered = 0;
static TRecTel answer;

static void on_answer(TRecTel* tel) {
  answer = *tel;
  answered = 1;
}

int main(int argc, char** argv) {
  const char* host = argc > 1 ? argv[1] : "127.0.0.1";
  const int32_t port = argc > 2 ? atoi(argv[2]) : 8000;
  const char* invText = argc > 3 ? argv[3] : "1";
  const uint16_t param = (uint16_t)(argc > 4 ? atoi(argv[4]) : 1);

  /* setinvprot ignores an address outside 0..239: no line would open for it. */
  char* invEnd = NULL;
  const long invNumber = strtol(invText, &invEnd, 10);
  if (*invText == '\0' || *invEnd != '\0' || invNumber < 0 || invNumber > 239) {
    fprintf(stderr, "\"%s\" is not an inverter address 0..239\n", invText);
    return 2;
  }
  const int32_t inv = (int32_t)invNumber;

  TProtPropRec ip;
  memset(&ip, 0, sizeof ip);
  ip.Prot = 4;
  ip.TimeOut = 2000;
  ip.IpPort = port;
  ip.IpAddress[0] = (uint8_t)strlen(host);
  memcpy(ip.IpAddress + 1, host, ip.IpAddress[0]);
  setprotproperties(&ip);
  setinvprot(inv, 4); /* opens the IP line */
  if (getprotstate(4) != 1) {
    fprintf(stderr, "cannot reach %s port %d\n", host, (int)port);
    return 1;
  }

  TServRec rec;
  memset(&rec, 0, sizeof rec);
  rec.Value.Address = param;
  rec.Value.SetMask = 1;
  TRecTel tel;
  const int32_t r = waitrdreq(inv, 0, &rec, &tel);
  if (r != 0 || tel.Ack != 0) {
    fprintf(stderr, "blocking read failed: result %d, Ack %d\n", (int)r, (int)tel.Ack);
    return 1;
  }
  printf("inverter %d parameter %u = %d\n", (int)inv, (unsigned)param, (int)tel.ServRec.Value.Data);

  setonrspavail(on_answer);
  const int32_t handle = sendrdreq(inv, 0, &rec);
  if (handle < 0) {
    fprintf(stderr, "request refused: %d\n", (int)handle);
    return 1;
  }
  /* The answer arrives while the loading thread pumps the library's loop. */
  while (!answered) {
    struct pollfd p = {zov_loop_wakeup_fd(), POLLIN, 0};
    poll(&p, 1, zov_loop_next_timer_ms());
    zov_loop_process();
  }
  if (answer.ReqId != handle || answer.Ack != 0) {
    fprintf(stderr, "answer to request %d: ReqId %d, Ack %d\n", (int)handle, (int)answer.ReqId, (int)answer.Ack);
    return 1;
  }
  printf("inverter %d parameter %u = %d (request %d)\n", (int)inv, (unsigned)param,
         (int)answer.ServRec.Value.Data, (int)handle);
  closechannels();
  return 0;
}
