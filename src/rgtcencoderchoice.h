#pragma once
// Which encoder turns the transmit byte images into RGTC blocks (QUENLOFT_RGTC_ENCODER). Both
// give the same sizes, block order and block layout; any RGTC decoder reads either. (The choice
// itself is read from the environment by the application, which logs a refused value.)

enum class RgtcEncoder {
	precise,  // the station's own, on the CPU (src/rgtc/rgtcencoder.h): the depth planes chosen
	          // together, high bytes the same in every decoder, no reading kept apart; the default
	driver,   // the GL driver's, inside an upload into a compressed texture, read back
};
