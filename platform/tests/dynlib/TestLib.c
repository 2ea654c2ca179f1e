/* A tiny shared object for the loader's tests. Built several times with different tags and
   directories so a test can tell which copy the search found. */
static int counter;

int zov_test_tag(void) { return ZOV_TEST_TAG; }

/* Counts calls; starts again at 1 after the object was really unloaded and loaded again. */
int zov_test_bump(void) { return ++counter; }
