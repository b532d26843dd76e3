// Tests play sounds through the audio library linked in, where the program
// loads it from its own folder.

#include <QtPlugin>

Q_IMPORT_PLUGIN(MediaSoundBackend)
