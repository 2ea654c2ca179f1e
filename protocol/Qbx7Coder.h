#pragma once
// QBX7 telegram coder, fieldbus form: the methods that the driver base offers (no driver state).
namespace zov {

class Qbx7Coder {
 public:
};

}  // namespace zov
