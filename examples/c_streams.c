/* The C interface (<OrvaneIO/orvane.h>) from a C program: a file written
   and read back, bit fields, a refused position and its message, a fresh
   pipe name. Built by the C compiler alone. */
#include <OrvaneIO/orvane.h>

#include <stdio.h>
#include <string.h>

/* Prints the failure of `call` and says whether it failed. */
static int failed(int status, const char* call) {
    if (status == ORVANE_OK)
        return 0;
    fprintf(stderr, "%s: %s (%s)\n", call, orvane_status_name(status), orvane_last_error_message());
    return 1;
}

int main(void) {
    printf("OrvaneIO %s\n", orvane_version());

    char* path = NULL;
    if (failed(orvane_generate_temp_file_name(&path), "orvane_generate_temp_file_name"))
        return 1;
    orvane_output* file = NULL;
    uint64_t count = 0;
    if (failed(orvane_output_create_file(path, &file), "orvane_output_create_file"))
        return 1;
    /* Three bit fields, then a whole byte. */
    orvane_bit_writer* bits = NULL;
    orvane_bit_writer_create(file, &bits);
    orvane_bit_writer_write_bits(bits, 1, 1);
    orvane_bit_writer_write_bits(bits, 5, 3);
    orvane_bit_writer_write_bits(bits, 9, 4);
    orvane_bit_writer_write_data(bits, "!", 1);
    orvane_bit_writer_release(bits);
    orvane_output_write(file, "text", 4, &count);
    orvane_output_release(file);

    orvane_input* input = NULL;
    if (failed(orvane_input_create_file(path, &input), "orvane_input_create_file"))
        return 1;
    uint64_t size = 0;
    orvane_input_get_size(input, &size);
    unsigned char bytes[16];
    orvane_input_read(input, bytes, sizeof bytes, &count);
    printf("%s holds %llu bytes: %02x '%c' \"%.4s\"\n", path, (unsigned long long)size, bytes[0], bytes[1],
           (const char*)bytes + 2);

    /* A file input accepts a position past its end; a memory input refuses
       one, and the message says why. */
    orvane_input* memory = NULL;
    orvane_input_create_memory(bytes, 2, &memory);
    const int status = orvane_input_set_position(memory, 3);
    printf("refused: %s, %s\n", orvane_status_name(status), orvane_last_error_message());
    orvane_input_release(memory);
    orvane_input_release(input);
    remove(path);
    orvane_free(path);

    char* name = NULL;
    if (failed(orvane_generate_pipe_name(&name), "orvane_generate_pipe_name"))
        return 1;
    printf("a fresh pipe name: %s\n", name);
    orvane_free(name);
    return status == ORVANE_E_IO && count == 6 && bytes[0] == 0xD9 && bytes[1] == '!' ? 0 : 1;
}
