/* A stand-in for the ray-tracing runtime and for an SDK library in the loader's tests: loadable
   under any file name, and answering the runtime's accelerator count. */
int BeamkitGetHardwareAcceleratorCount(void)
{
    return 3;
}
