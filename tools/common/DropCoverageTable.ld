/* Linked into the sanitized test programs of a build with the fuzzers' coverage (MQD_FUZZ; see
   mqd_test_code in cmake/Tests.cmake). The layer libraries carry the fuzzers' table of the
   address of every covered block (__sancov_pcs), which only a fuzz program reads. In a test
   program it is writable data (2.4 MB in ui_tests) that LeakSanitizer reads word by word at the
   end of every test process. Dropped here, the coverage runtime's start call sees an empty table
   (its bounds are weak symbols); the counters, the comparisons' callbacks and every check stay as
   they were. */
SECTIONS { /DISCARD/ : { *(__sancov_pcs) } } INSERT AFTER .bss;
