#ifndef TEXTIO_RECORDS_H
#define TEXTIO_RECORDS_H
#endif
