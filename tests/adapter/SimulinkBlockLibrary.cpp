// A block library as the Simulink hook loads it; built once naming itself and once without
// any exported function.
#ifdef VX_BLOCK_NAME
extern "C" const char* vxTestBlockLibrary() { return VX_BLOCK_NAME; }
#else
static int unusedBlockState = 0;
int* vxTestBlockState() { return &unusedBlockState; }
#endif
