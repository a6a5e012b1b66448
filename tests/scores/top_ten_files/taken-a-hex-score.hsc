$7FF
Hex
