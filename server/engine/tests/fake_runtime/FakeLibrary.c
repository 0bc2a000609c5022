/* A stand-in SDK library without the runtime's exports. */
int FakeCorvaneLibraryMarker(void)
{
    return 1;
}
