/* Opens the line of one fieldbus through libolvane, writes a line to stdout and ends with exit(0)
 * without closing the line: the library's teardown at exit closes it, and stdio's last flush must
 * still happen.
 *
 *   exit_with_lines_open PROT INVERTER     (3 InterBus, 5 CAN, 6 Profibus)
 *
 * The stand-in library and its simulated device come from ZOV_LIB_DIR and ZOV_SIM_IBS, ZOV_SIM_CAN
 * or ZOV_SIM_PBS. */
#include <olvane.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int32_t prot = atoi(argv[1]);
  const int32_t inv = atoi(argv[2]);
  setinvprot(inv, prot);
  const int32_t active = getactinvprot(inv);
  /* Buffered: lost unless exit() reaches its flush. */
  printf("protocol %d of inverter %d in use: %d\n", (int)prot, (int)inv, (int)active);
  exit(active == prot ? 0 : 1);
}
