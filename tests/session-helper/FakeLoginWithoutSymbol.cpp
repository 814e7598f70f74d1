// A library that loads but lacks SACLockScreenImmediate.
extern "C" __attribute__((visibility("default"))) int SACSomethingElse() {
    return 0;
}
