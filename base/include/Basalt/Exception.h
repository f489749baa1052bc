#pragma once

#include <Basalt/Export.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/error_info.hpp>
#include <boost/exception/info.hpp>

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

namespace Orvane {

// Items a thrower attaches with operator<<; a catcher reads them with
// boost::get_error_info<Orvane::TagFilename>(e) and so on.
struct TagDescriptionTag;
struct TagDetailsTag;
struct TagFilenameTag;
struct TagCallStackTag;
using TagDescription = boost::error_info<TagDescriptionTag, std::string>;
using TagDetails = boost::error_info<TagDetailsTag, std::string>;
using TagFilename = boost::error_info<TagFilenameTag, std::string>;
using TagCallStack = boost::error_info<TagCallStackTag, std::string>;

// The root of the library's exceptions. It carries no text of its own:
// everything a catcher can learn is attached as an item. what() gives the
// class's name followed by the description, file name and details when they
// are attached, then what AppendItems of the derived class adds;
// boost::diagnostic_information(e) renders every item.
class BASALT_API Exception : public virtual std::exception, public virtual boost::exception {
public:
    Exception();
    Exception(const Exception& other);
    ~Exception() noexcept override;

    const char* what() const noexcept override;

protected:
    virtual const char* ClassName() const noexcept;

    // Where a derived class renders the items of its own into the text of
    // what(), after the root's. Called once per object; may throw (what()
    // then gives the class's name alone). The root's adds nothing.
    virtual void AppendItems(std::string& text) const;

private:
    mutable std::once_flag whatOnce;
    mutable std::string whatText;
};

namespace Core {

class BASALT_API CoreException : public virtual Exception {
public:
    CoreException();
    CoreException(const CoreException& other);
    ~CoreException() noexcept override;

protected:
    const char* ClassName() const noexcept override;
};

class BASALT_API IOException : public virtual CoreException {
public:
    struct TagSeekTag;
    // The position a refused SetPosition asked for.
    using TagSeek = boost::error_info<TagSeekTag, std::uint64_t>;

    IOException();
    IOException(const IOException& other);
    ~IOException() noexcept override;

protected:
    const char* ClassName() const noexcept override;
    // Adds the refused position.
    void AppendItems(std::string& text) const override;
};

} // namespace Core
} // namespace Orvane
