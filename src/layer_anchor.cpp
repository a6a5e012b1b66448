// Every layer library holds this file as well as its own, so that a layer is a
// library even while its folder is still empty.
